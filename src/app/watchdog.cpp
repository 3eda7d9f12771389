/*
 * Acts on window "main" through the shell, once after a delay or at a second launch.
 */
#include "app/watchdog.h"

namespace tessa::app {

std::thread main_window_watchdog(platform::Shell& shell, std::chrono::milliseconds delay) {
  // The thread keeps a reference, so `shell` must outlive it.
  return std::thread([&shell, delay] {
    std::this_thread::sleep_for(delay);
    if (!shell.main_window_exists()) return;
    if (shell.main_window_visible()) return;
    shell.show_main_window();
  });
}

void focus_main_window_on_second_instance(platform::Shell& shell) {
  if (!shell.main_window_exists()) return;
  shell.unminimize_main_window();
  shell.focus_main_window();
}

}  // namespace tessa::app
