// The program's desktop on GTK 3 + WebKitGTK 4.1: opens the display and creates the shell of window
// "main" for start-up (app/run.h).
#pragma once

#include <memory>

#include "app/run.h"
#include "platform/shell.h"

namespace tessa::platform {

// Initialises GTK (taking its options out of argc/argv) and creates the shell; none when the display
// cannot be opened. The web view keeps its data in the local data folder (in memory when there is none).
std::unique_ptr<DesktopShell> open_gtk_desktop(int& argc, char**& argv, app::DesktopRequest request);

}  // namespace tessa::platform
