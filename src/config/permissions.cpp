#include "config/permissions.h"

#include <set>
#include <string>
#include <vector>

namespace tessa::config {
namespace {

struct Grant {
  std::string_view area;
  std::vector<std::string_view> commands;
};

// The page's one capability: the shell's default sets of each area, the window's show and set_focus,
// and the default sets of the updater and the process plugin. Nothing that changes or creates a window
// or a web view is granted.
const Grant kGrants[] = {
    {"app",
     {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
      "supports_multiple_windows"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
      "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
      "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}},
    {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window",
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
      "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
      "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize", "show", "set_focus"}},
    {"updater", {"check", "download", "install", "download_and_install"}},
    {"process", {"exit", "restart"}},
};

// The grants resolved into one table of full keys, such as "plugin:window|show".
const std::set<std::string, std::less<>>& grant_table() {
  static const auto* table = [] {
    auto* keys = new std::set<std::string, std::less<>>;
    for (const auto& grant : kGrants) {
      for (const auto command : grant.commands) {
        keys->insert("plugin:" + std::string(grant.area) + "|" + std::string(command));
      }
    }
    return keys;
  }();
  return *table;
}

}  // namespace

bool page_may_call(std::string_view key) { return grant_table().contains(key); }

std::string acl_refusal(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace tessa::config
