// Process start-up: builds the shell, runs the event loop until the program ends.
#pragma once

namespace tessa::app {

// Returns the process exit code.
int run(int argc, char** argv);

}  // namespace tessa::app
