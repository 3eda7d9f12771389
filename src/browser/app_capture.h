// A PNG picture of window "main"'s own page (not of the pane), answered as a data URL; the page crops
// its framed browser tabs out of it.
#pragma once

#include <string>

#include "platform/shell.h"

namespace tessa::browser {

// Whether window "main" with its web view is there. Found by its label, whatever child views (the
// pane) the window holds, so the watchdog, a second launch and the capture keep finding it.
bool main_webview_window(platform::Shell& shell);

// "data:image/png;base64,..." of the app window's own page: the main web view's visible region, without
// the pane (the command capture_pane_png answers it). Throws tessa::Error.
std::string capture_app_window_png(platform::Shell& shell);

}  // namespace tessa::browser
