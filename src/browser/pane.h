// The browser pane's life: a child web view of window "main" labelled "pane-browser", laid over the
// page's browser tab, with a profile folder of its own. Opened (or re-placed) by the page, closed by the
// page or by a reload of the page; every navigation it makes is reported to the page.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <memory>

#include "browser/pane_service.h"
#include "platform/shell.h"

namespace tessa::browser {

// The pane's profile folder in the local data folder.
inline constexpr const char* kPaneProfileFolder = "pane-browser";

// Throws "the browser pane is not open" unless the pane exists.
void pane_webview(platform::Shell& shell);

struct PaneOpenArgs {
  std::string url;
  double x = 0, y = 0, width = 0, height = 0;
};

// Creates the pane at the bounds, or moves, resizes, shows and navigates the one that exists; sets
// `active`. Throws tessa::Error with the texts the page receives.
void pane_browser_open(const std::shared_ptr<PaneService>& pane, const PaneOpenArgs& args);

// Clears `active`, `design` and `window`, then closes the pane when it exists. Never fails.
void reset_pane(platform::Shell& shell);

// The pane's navigation report: "pane-browser-nav" with the address, to window "main"'s page.
void pane_navigation_handler(platform::Shell& shell, const std::string& url);

// The start-up log label of a page load: "webview: page load {started|finished} {address}", the
// address without its query and fragment.
std::string page_load_label(platform::PageLoad event, std::string_view url);

// The page-load hook's pane part: a load start in window "main" resets the pane on a task of its own
// (`spawn` runs it off the main thread).
void pane_page_load_handler(platform::Shell& shell, std::string_view label, platform::PageLoad event,
                            const std::function<void(std::function<void()>)>& spawn);

}  // namespace tessa::browser
