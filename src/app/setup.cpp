#include "app/setup.h"

#include <sys/stat.h>

#include "app/startup_log.h"
#include "config/settings_store.h"
#include "workspace/preview_server.h"

namespace tessa::app {
namespace {

// The folder named by lastProject when it exists (links followed); none on any error.
std::optional<std::filesystem::path> existing_folder(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::filesystem::path(*path);
}

}  // namespace

std::shared_ptr<core::AppState> setup_core() {
  startup_log("setup: begin");
  core::Settings settings;
  startup_log_timed("setup: load_settings", [&] { settings = config::load_settings(startup_notice); });
  auto project = existing_folder(settings.lastProject);
  auto state = std::make_shared<core::AppState>(std::move(settings), std::move(project));
  workspace::start_preview_server(state);  // prints its own failure; 0 means none runs
  startup_log("setup: done");
  return state;
}

}  // namespace tessa::app
