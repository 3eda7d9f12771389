// Process start-up: the configuration, the single-instance check, window "main" with the page, the
// setup hook and the event loop of the desktop shell.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/app_context.h"
#include "platform/shell.h"

namespace tessa::app {

// What start-up hands the desktop: the checked configuration (window "main" and the page), whether a
// WebDriver session may drive the window, and where the page's links to web addresses go.
struct DesktopRequest {
  config::AppContext context;
  bool automation = false;
  std::function<void(const std::string& url)> open_external;
};

// Opens the desktop shell (the toolkit may take its own options out of argc/argv); none when no
// display can be opened.
using OpenDesktop =
    std::function<std::unique_ptr<platform::DesktopShell>(int& argc, char**& argv, DesktopRequest request)>;

// Returns the process exit code: 0 after the window was closed or after handing a second launch over
// to the running copy; 101 when the configuration or the application could not be built.
int run(int argc, char** argv, const OpenDesktop& open_desktop);

}  // namespace tessa::app
