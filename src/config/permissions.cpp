#include "config/permissions.h"

#include <algorithm>
#include <array>

namespace tessa::config {
namespace {

// The page's one capability, limited to the shell commands that exist here: the application's
// version, event listening, showing and focusing its own window, the updater's check, install and its cancel,
// and the process plugin's exit and restart. Nothing that changes or creates a window or a web view
// is granted.
constexpr std::array<std::string_view, 10> kGranted = {
    "plugin:app|version",   "plugin:event|listen",   "plugin:event|unlisten",
    "plugin:window|show",   "plugin:window|set_focus",
    "plugin:updater|check", "plugin:updater|download_and_install",
    "plugin:updater|cancel",
    "plugin:process|exit",  "plugin:process|restart",
};

}  // namespace

bool page_may_call(std::string_view key) {
  return std::find(kGranted.begin(), kGranted.end(), key) != kGranted.end();
}

std::string acl_refusal(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

}  // namespace tessa::config
