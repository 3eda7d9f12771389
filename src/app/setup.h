// The setup hook's core steps: load settings, choose the open project, create AppState and
// start the preview server. The window and the watchdog are the shell's part.
#pragma once

#include <memory>

#include "core/app_state.h"

namespace tessa::app {

// Writes "setup: begin", loads the settings (timed "setup: load_settings"), opens lastProject
// when it names an existing folder, creates the state, starts the preview server (a failure is
// printed and start-up goes on), writes "setup: done" and returns the state.
std::shared_ptr<core::AppState> setup_core();

}  // namespace tessa::app
