// The desktop shell as the program sees it: events to the page of window "main",
// work posted to the main (GUI) thread, and the operations on window "main"; and, for start-up,
// the desktop's main loop with window "main" and its page (DesktopShell).
// The GTK/WebKit implementation lives in src/gtk; tests and tessa-invoke use
// HeadlessShell (headless_shell.h) or a recording fake.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/commands.h"
#include "util/json.h"

namespace tessa::platform {

// The label of window "main" and of its own web view.
inline constexpr const char* kMainLabel = "main";

// A rectangle in logical pixels of window "main"'s client area (the shell scales it to the screen).
struct ViewBounds {
  double x = 0;
  double y = 0;
  double width = 1;
  double height = 1;
};

// One event of the user's own input in a child web view (input the program synthesised is never
// reported): a key press, a mouse button press or a wheel turn.
struct UserInput {
  enum class Kind { Key, Button, Scroll };
  Kind kind = Kind::Key;
  unsigned keyval = 0;         // the key's GDK key value (keys only)
  bool window_active = false;  // window "main" is the active window
  bool view_focused = false;   // the view has the keyboard focus
};

// What a child web view is made from. The view lies over the page of window "main", has a web context
// and a persistent profile of its own, and no way to reach the core (no app scheme, no page bridge).
struct ChildViewSpec {
  std::string label;
  std::string url;  // the first address
  ViewBounds bounds;
  std::filesystem::path data_dir;  // its profile: cookies, storage, cache
  bool take_focus = true;
  // Main thread: asked before any frame of the view navigates; false refuses the navigation.
  std::function<bool(const std::string& url)> allow_navigation;
  // Main thread: the view's address changed (a load started or was redirected, a history step, the first
  // address included).
  std::function<void(const std::string& url)> on_navigation;
  // Main thread, before the page gets the event: the user's own input in the view. Must not block.
  std::function<void(const UserInput& input)> on_user_input;
};

// One DevTools method's outcome on a web view: the result object, or a failure of one of three kinds
// (the caller words the message; `detail` is the cause's own text).
struct DevToolsReply {
  enum class Failure { None, NotReady, CallFailed, Unreadable };
  Failure failure = Failure::None;
  json result;
  std::string detail;
};
// Runs once, on the main thread, with the reply. A handler dropped unrun means no reply will come.
using DevToolsDone = std::function<void(DevToolsReply reply)>;

// The shell's page-load hook: every load start and finish of every web view, on the main thread.
enum class PageLoad { Started, Finished };
using PageLoadHook = std::function<void(std::string_view label, PageLoad event, std::string_view url)>;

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

  // Child web views of window "main", addressed by label. Every operation but the look-up is carried out
  // on the main thread; a failure throws tessa::Error with the shell's text.
  // Adds a view (refused when the label is taken or window "main" is gone) and starts loading its address.
  virtual void add_child_view(const ChildViewSpec& spec) = 0;
  // Whether a web view with this label exists ("main" or a child); answered without the main thread.
  virtual bool has_web_view(std::string_view label) = 0;
  virtual void close_child_view(std::string_view label) = 0;
  // Moves and sizes the view in one step, so that no frame shows it at its new place with its old size.
  virtual void place_child_view(std::string_view label, const ViewBounds& bounds) = 0;
  virtual void set_child_view_visible(std::string_view label, bool visible) = 0;
  virtual void navigate_child_view(std::string_view label, const std::string& url) = 0;
  // The view's current address as the view reports it; empty when it has none.
  virtual std::string child_view_address(std::string_view label) = 0;
  // Runs a script in the view's page without waiting for or reporting its result. A view whose page
  // ended with its web process loads that page again instead.
  virtual void run_child_view_script(std::string_view label, const std::string& script) = 0;

  // Hands one DevTools method (its parameters as compact JSON) for the web view `label` to the main thread;
  // `done` gets the reply there. Throws tessa::Error when the work cannot be handed over.
  virtual void devtools_call(std::string_view label, std::string method, std::string params_json,
                             DevToolsDone done) = 0;

  // Installs the page-load hook (once, at start).
  virtual void set_page_load_hook(PageLoadHook hook) = 0;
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
