/*
 * Takes a picture of the main web view by running a DevTools exchange inside capture_png_data,
 * then turns the base64 text into a data URL.
 */
#include "browser/app_capture.h"

#include "browser/capture.h"
#include "browser/devtools.h"
#include "util/error.h"

namespace tessa::browser {
namespace {

// devtools_exchange fills each {} with one detail text and uses not_open and timed_out as they
// stand, so those two take no placeholder.
const DevToolsTexts kAppWindowTexts = {
    .not_open = "the app window is not available",
    .unreachable = "could not reach the app window: {}",
    .not_ready = "the browser window is not ready yet: {}",
    .call_failed = "the browser window could not be captured: {}",
    .unreadable = "the screenshot reply was unreadable: {}",
    .timed_out = "the browser window did not return a screenshot in time",
};

}  // namespace

bool main_webview_window(platform::Shell& shell) {
  return shell.main_window_exists() && shell.has_web_view(platform::kMainLabel);
}

std::string capture_app_window_png(platform::Shell& shell) {
  // Checked first so that a missing window or web view fails before any DevTools call is made.
  if (!main_webview_window(shell)) fail(kAppWindowTexts.not_open);
  const json params = {{"format", "png"}, {"captureBeyondViewport", false}};
  // The page hides its own pointer and glow around this call.
  const std::string data = capture_png_data(
      [&] {
        return devtools_exchange(shell, platform::kMainLabel, "Page.captureScreenshot", params, kCaptureTimeoutSeconds,
                                 kAppWindowTexts);
      },
      nullptr, "the browser window returned an empty screenshot");
  return "data:image/png;base64," + data;
}

}  // namespace tessa::browser
