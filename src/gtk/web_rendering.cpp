#include "gtk/web_rendering.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tessa::platform {

bool has_gpu_render_node(const std::filesystem::path& dev_dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dev_dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

void choose_renderer(bool gpu) {
  // Read by WebKit in this process and inherited by its web processes.
  if (!gpu) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

void choose_page_context(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void choose_page_settings(WebKitSettings* settings, bool gpu) {
  webkit_settings_set_hardware_acceleration_policy(
      settings, gpu ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
}

}  // namespace tessa::platform
