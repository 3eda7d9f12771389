// The main-window watchdog, and the running copy's answer to a second launch.
#pragma once

#include <chrono>
#include <thread>

#include "platform/shell.h"

namespace tessa::app {

// Starts the watchdog thread: after `delay` it shows window "main" if the window exists and is still
// hidden (or its visibility cannot be read). It never focuses and acts at most once. Failures are ignored.
std::thread main_window_watchdog(platform::Shell& shell, std::chrono::milliseconds delay = std::chrono::seconds(8));

// A second launch: restores window "main" from the minimised state and focuses it; a hidden window
// stays hidden. The second copy's arguments and folder are not used.
void focus_main_window_on_second_instance(platform::Shell& shell);

}  // namespace tessa::app
