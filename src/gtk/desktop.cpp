/*
 * Starts GTK and builds the shell from the start-up request, moving the assets and the link opener
 * into the shell's options.
 */
#include "gtk/desktop.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "gtk/gtk_shell.h"
#include "gtk/web_rendering.h"
#include "platform/known_folders.h"

namespace tessa::platform {

std::unique_ptr<DesktopShell> open_gtk_desktop(int& argc, char**& argv, app::DesktopRequest request) {
  choose_renderer(has_gpu_render_node());  // before GTK and WebKit set up their display
  if (!gtk_init_check(&argc, &argv)) return nullptr;
  GtkShellOptions options;
  options.window = request.context.window;
  options.assets = std::move(request.context.assets);
  options.automation = request.automation;
  options.open_external = std::move(request.open_external);
  try {
    options.data_dir = local_data_dir();
  } catch (const std::exception& e) {
    // Start-up goes on: data_dir stays empty, which the shell takes as a request for an in-memory
    // data store.
    std::fprintf(stderr, "the web view keeps no data: %s\n", e.what());
  }
  return std::make_unique<GtkShell>(std::move(options));
}

}  // namespace tessa::platform
