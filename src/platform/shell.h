// The desktop shell as the program sees it: events to the page of window "main",
// work posted to the main (GUI) thread, and the operations on window "main"; and, for start-up,
// the desktop's main loop with window "main" and its page (DesktopShell).
// The GTK/WebKit implementation lives in platform/gtk; tests and tessa-invoke use
// HeadlessShell (headless_shell.h) or a recording fake.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/commands.h"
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

// One call of the page: its command name, its arguments, and the reply channel (answer exactly once,
// from any thread).
using PageCallHandler = std::function<void(const std::string& cmd, json args, core::Reply reply)>;

// The shell that owns the program's main loop (the GUI thread) and window "main".
class DesktopShell : public Shell {
 public:
  // Creates window "main" (hidden unless configured visible) and loads the page; the page's calls go
  // to `handler`. Main thread only.
  virtual void create_main_window(PageCallHandler handler) = 0;

  // Installs the desktop's file dialogs and clipboard for the program's commands, over window "main".
  // Main thread only.
  virtual void install_dialogs() = 0;

  // Calls `on_readable` on the main thread whenever `fd` has input, for as long as the loop runs.
  virtual void watch_readable(int fd, std::function<void()> on_readable) = 0;

  // Runs the main loop on the calling thread: `ready` runs first, before the loop serves anything
  // else; returns once window "main" was closed.
  virtual void run_loop(std::function<void()> ready) = 0;
};

}  // namespace tessa::platform
