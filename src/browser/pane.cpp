/*
 * Opens, re-places, navigates and closes the browser pane, a child web view that the shell finds
 * by kPaneLabel. pane_browser_open checks the address first, then reuses the existing view or
 * builds one whose callbacks filter navigations, report them to the page and pass user input to
 * the input watch. It sets the shared `active` flag, and reset_pane clears it; a load start of the
 * main page also leads to reset_pane through pane_page_load_handler.
 */
#include "browser/pane.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "browser/devtools.h"
#include "browser/pane_address.h"
#include "browser/input_watch.h"
#include "browser/pane_state.h"
#include "platform/known_folders.h"
#include "util/error.h"

namespace tessa::browser {
namespace {

// The profile folder, created 0700 with its missing parents.
std::filesystem::path prepare_profile(const std::filesystem::path& local) {
  const auto dir = local / kPaneProfileFolder;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) fail(fmt::format("the browser pane could not prepare its profile: {}", system_error_text(ec.value())));
  // create_directories accepts a folder that already exists and leaves its mode alone, so the mode
  // is set on each call, not just at creation.
  if (::chmod(dir.c_str(), 0700) != 0) {
    fail(fmt::format("the browser pane could not prepare its profile: {}", last_system_error()));
  }
  return dir;
}

}  // namespace

void pane_webview(platform::Shell& shell) {
  if (!shell.has_web_view(kPaneLabel)) fail(kPaneTexts.not_open);
}

void pane_browser_open(const std::shared_ptr<PaneService>& pane, const PaneOpenArgs& args) {
  platform::Shell& shell = pane->shell;
  const std::string url = pane_address(args.url);
  // A collapsed tab can report a zero or negative size; both are raised to 1, so a width of 0 is
  // placed as 1.
  const double width = std::max(args.width, 1.0);
  const double height = std::max(args.height, 1.0);
  if (shell.has_web_view(kPaneLabel)) {
    // Re-placing an existing pane: a failed placement or show does not stop the navigation.
    try {
      shell.place_child_view(kPaneLabel, {args.x, args.y, width, height});
    } catch (const std::exception&) {
    }
    try {
      shell.set_child_view_visible(kPaneLabel, true);
    } catch (const std::exception&) {
    }
    pane_state().active.store(true);
    shell.navigate_child_view(kPaneLabel, url);
    return;
  }

  if (!shell.main_window_exists()) fail("the app window is gone");
  std::filesystem::path local;
  try {
    local = platform::local_data_dir();
  } catch (const std::exception& e) {
    fail(fmt::format("the browser pane has no data folder: {}", e.what()));
  }
  platform::ChildViewSpec spec;
  spec.label = kPaneLabel;
  spec.url = url;
  spec.bounds = {args.x, args.y, width, height};
  spec.data_dir = prepare_profile(local);
  spec.take_focus = true;
  spec.allow_navigation = [](const std::string& to) { return pane_may_open(to); };
  spec.on_navigation = [&shell](const std::string& to) { pane_navigation_handler(shell, to); };
  // The lambda holds its own shared pointer, so the service lives as long as this callback does.
  // The navigation callback above holds only a reference, so the shell must outlive the view.
  spec.on_user_input = [pane](const platform::UserInput& input) { pane_user_input(pane, input); };
  try {
    shell.add_child_view(spec);
  } catch (const std::exception& e) {
    fail(fmt::format("the browser pane could not start: {}", e.what()));
  }
  start_input_watch_log();
  // Set only once the view has been added: a failed start throws earlier and does not mark the
  // pane active.
  pane_state().active.store(true);
}

void reset_pane(platform::Shell& shell) {
  auto& state = pane_state();
  // Both flags fall before the view is looked up or closed, so new agent actions are refused while
  // the close is still under way, and stale flags are cleared even when no pane exists.
  state.active.store(false);
  state.design.store(false);
  if (!shell.has_web_view(kPaneLabel)) return;
  try {
    shell.close_child_view(kPaneLabel);
  } catch (const std::exception&) {
  }
}

void pane_navigation_handler(platform::Shell& shell, const std::string& url) {
  try {
    shell.emit("pane-browser-nav", ordered_json(url));
  } catch (const std::exception&) {
  }
}

std::string page_load_label(platform::PageLoad event, std::string_view url) {
  const auto cut = url.find_first_of("?#");
  return fmt::format("webview: page load {} {}", event == platform::PageLoad::Started ? "started" : "finished",
                     url.substr(0, cut));
}

void pane_page_load_handler(platform::Shell& shell, std::string_view label, platform::PageLoad event,
                            const std::function<void(std::function<void()>)>& spawn) {
  if (event != platform::PageLoad::Started || label != platform::kMainLabel) return;
  spawn([&shell] { reset_pane(shell); });
}

}  // namespace tessa::browser
