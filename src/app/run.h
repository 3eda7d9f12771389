// Process start-up: the configuration, the single-instance check, window "main" with the page, the
// setup hook and the event loop.
#pragma once

namespace tessa::app {

// Returns the process exit code: 0 after the window was closed or after handing a second launch over
// to the running copy; 101 when the configuration or the application could not be built.
int run(int argc, char** argv);

}  // namespace tessa::app
