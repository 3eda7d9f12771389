// The watchdog and the second-launch restore act on window "main" only through the shell.
#include <gtest/gtest.h>

#include "app/watchdog.h"
#include "platform/headless_shell.h"

namespace tessa::app {
namespace {

// A window "main" that records what is done to it.
class FakeWindowShell : public platform::HeadlessShell {
 public:
  bool exists = true;
  bool visible = false;
  bool readable = true;  // false: the visibility question fails
  // The calls are logged even when they fail, so a test sees every attempt in order.
  std::string log;

  bool main_window_exists() override { return exists; }
  // A failed visibility question looks the same as a hidden window.
  bool main_window_visible() override { return readable && visible; }
  bool show_main_window() override {
    log += "show;";
    return exists;
  }
  bool unminimize_main_window() override {
    log += "unminimize;";
    return exists;
  }
  bool focus_main_window() override {
    log += "focus;";
    // Focusing succeeds only on a visible window, whatever was logged.
    return exists && visible;
  }
};

TEST(MainWindowWatchdog, ShowsOnlyAHiddenWindowAndNeverFocuses) {
  struct Case {
    bool exists, visible, readable;
    std::string log;
  };
  // The second row shows that a window whose visibility cannot be read is shown as well.
  const Case cases[] = {
      {true, false, true, "show;"},
      {true, false, false, "show;"},
      {true, true, true, ""},
      {false, false, true, ""},
  };
  for (const auto& c : cases) {
    FakeWindowShell shell;
    shell.exists = c.exists;
    shell.visible = c.visible;
    shell.readable = c.readable;
    const auto start = std::chrono::steady_clock::now();
    // The join makes the log safe to read and keeps the watchdog's thread from using the shell
    // after this iteration destroys it.
    main_window_watchdog(shell, std::chrono::milliseconds(50)).join();
    // The window gets the full delay to appear by itself before it is looked at.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(shell.log, c.log) << c.exists << c.visible << c.readable;
  }
}

TEST(SecondLaunch, RestoresThenFocusesAndDoesNothingWithoutAWindow) {
  FakeWindowShell shell;
  focus_main_window_on_second_instance(shell);
  EXPECT_EQ(shell.log, "unminimize;focus;");
  FakeWindowShell gone;
  gone.exists = false;
  focus_main_window_on_second_instance(gone);
  // An empty log means that existence is asked first, not learned from a failed unminimize.
  EXPECT_EQ(gone.log, "");
}

}  // namespace
}  // namespace tessa::app
