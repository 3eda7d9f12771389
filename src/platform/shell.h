// The desktop shell as the core sees it: events to the page of window "main",
// work posted to the main (GUI) thread, and the operations on window "main".
// The GTK/WebKit implementation lives in platform/gtk; tests and tessa-invoke use
// HeadlessShell (headless_shell.h) or a recording fake.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace tessa::platform {

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends an application event ("agent-event", ...) to the page of window "main".
  // Safe from any thread; never blocks on the page.
  virtual void emit(std::string_view event, const ordered_json& payload) = 0;

  // Runs `work` on the main thread and waits for it at most `timeout`.
  // Returns false when it did not finish in time (it may still run later).
  // Called on the main thread itself, runs `work` at once.
  virtual bool run_on_main(std::function<void()> work, std::chrono::milliseconds timeout) = 0;

  // Posts `work` to the main thread without waiting.
  virtual void post_to_main(std::function<void()> work) = 0;

  // Window "main". Each answers false when there is no such window or the operation failed.
  virtual bool main_window_exists() = 0;
  virtual bool main_window_visible() = 0;
  virtual bool show_main_window() = 0;
  virtual bool unminimize_main_window() = 0;
  virtual bool focus_main_window() = 0;
};

}  // namespace tessa::platform
