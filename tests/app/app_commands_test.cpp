/*
 * Drives the commands that register_app_commands installs, sending them through Dispatcher::call
 * and checking the ok flag, the answer and the effect left behind. Effects are read from AppState,
 * from captured standard output, or from a file written by a fake opener program. gtest builds a
 * new fixture for every test, so state, PATH and temporary folder start afresh each time.
 * OpenExternalTest puts its own folder first on PATH, and recorded() then tells whether a program
 * was started and with which arguments.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "fixtures/temp_dir.h"
#include "platform/headless_shell.h"
#include "util/atomic_file.h"

namespace tessa::app {
namespace {

using core::settings_defaults;
using testing::ScopedEnv;
using testing::TempDir;

struct AppCommandsTest : ::testing::Test {
  platform::HeadlessShell shell;
  // Members are built in declaration order, so state and shell must stay above the dispatcher that
  // is constructed from them.
  std::shared_ptr<AppState> state = std::make_shared<AppState>(settings_defaults(), std::nullopt);
  Dispatcher dispatcher{state, shell};
  AppCommandsTest() { register_app_commands(dispatcher); }
  std::pair<bool, ordered_json> call(const std::string& cmd, json args) { return dispatcher.call(cmd, std::move(args)); }
};

TEST_F(AppCommandsTest, StopAgentCancelsOneSessionOrAll) {
  struct Case {
    json args;
    // Expected values of the cancel flags of s1 and s2 after the call. A missing, null or blank id
    // cancels both, " s1 " is trimmed and hits s1 alone, while "S1" matches nothing and still
    // succeeds.
    bool a, b;
  } cases[] = {
      {json::object(), true, true},        {{{"sessionId", nullptr}}, true, true},
      {{{"sessionId", "  "}}, true, true}, {{{"sessionId", " s1 "}}, true, false},
      {{{"sessionId", "S1"}}, false, false}, {{{"sessionId", "unknown"}}, false, false},
  };
  for (const auto& c : cases) {
    // A flag that was set stays set, so sharing one state would let an earlier case hide a later
    // one that cancels nothing.
    auto fresh = std::make_shared<AppState>(settings_defaults(), std::nullopt);
    Dispatcher d(fresh, shell);
    register_app_commands(d);
    // Asking for the flags first creates the two entries that the command has to find.
    auto a = fresh->session_cancel_flag("s1");
    auto b = fresh->session_cancel_flag("s2");
    auto [ok, answer] = d.call("stop_agent", c.args);
    EXPECT_TRUE(ok);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(a->load(), c.a) << c.args.dump();
    EXPECT_EQ(b->load(), c.b) << c.args.dump();
    EXPECT_EQ(fresh->find_cancel_flag("s1"), a) << "stopping never removes the entry";
  }
  // A number is not treated as a missing id, which would have cancelled everything.
  auto [ok, answer] = call("stop_agent", {{"sessionId", 7}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, "invalid args `sessionId` for command `stop_agent`: invalid type: integer `7`, expected a string");
}

TEST_F(AppCommandsTest, SetRuntimeKeyTrimsAndRemoves) {
  EXPECT_EQ(call("set_runtime_key", {{"provider", " openai "}, {"key", " k1 "}}).second, nullptr);
  EXPECT_EQ(state->runtime_key("openai"), "k1");
  EXPECT_EQ(state->runtime_key("OpenAI"), std::nullopt);
  // A blank provider is not refused: its key is stored under the trimmed name.
  call("set_runtime_key", {{"provider", "  "}, {"key", "blank-id"}});
  EXPECT_EQ(state->runtime_key(""), "blank-id");
  for (json removal : {json{{"provider", "openai"}, {"key", "   "}}, json{{"provider", "openai"}, {"key", nullptr}},
                       json{{"provider", "openai"}}}) {
    // The key is put back before each removal, otherwise the second and third form would pass
    // without removing anything.
    call("set_runtime_key", {{"provider", "openai"}, {"key", "again"}});
    auto [ok, answer] = call("set_runtime_key", removal);
    EXPECT_TRUE(ok);
    EXPECT_EQ(state->runtime_key("openai"), std::nullopt) << removal.dump();
  }
  EXPECT_TRUE(call("set_runtime_key", {{"provider", "never-set"}}).first);
  auto [ok, answer] = call("set_runtime_key", {{"provider", "openai"}, {"key", 5}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, "invalid args `key` for command `set_runtime_key`: invalid type: integer `5`, expected a string");
}

TEST_F(AppCommandsTest, DebugLogCannotForgeASecondLine) {
  ScopedEnv log("TESSA_STARTUP_LOG", "1");
  ::testing::internal::CaptureStdout();
  auto [ok, answer] = call("debug_log", {{"message", "one\ntwo\r\x1b[31m"}});
  const auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ok);
  EXPECT_EQ(answer, nullptr);
  EXPECT_NE(out.find("  one\\ntwo\\r\\u001b[31m\n"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

// A fake xdg-open on PATH that records its arguments, NUL-separated.
struct OpenExternalTest : AppCommandsTest {
  TempDir dir;
  std::filesystem::path record = dir / "args";
  // The system folders stay on PATH because the script itself needs mv.
  ScopedEnv path{"PATH", (dir.path().string() + ":/usr/bin:/bin").c_str()};
  OpenExternalTest() {
    // The script writes to args.part and renames it when complete, so recorded(), which polls for
    // the final name, cannot read half a file.
    util::write_file_atomic(dir / "xdg-open", "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + record.string() + ".part\"\nmv \"" +
                                                  record.string() + ".part\" \"" + record.string() + "\"\n",
                            0755);
  }
  // The recorded arguments, waiting up to 5 s for the detached opener to write them.
  std::vector<std::string> recorded() {
    for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> args;
    if (!std::filesystem::exists(record)) return args;
    const auto bytes = util::read_file(record);
    std::size_t start = 0;
    // Each argument ends with a NUL, so "a\0b\0" gives "a" and "b", and the search from the end of
    // the text then stops the loop.
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
      args.push_back(bytes.substr(start, end - start));
    return args;
  }
};

TEST_F(OpenExternalTest, WebAddressReachesXdgOpenAsOneArgument) {
  // Full of characters that a shell would interpret; they must arrive unchanged, with just the
  // outer white space trimmed.
  const std::string url = "https://example.com/a?x=1&y=2|z;$(id)`id`'\"^%25#top";
  auto [ok, answer] = call("open_external", {{"url", "  " + url + "\t"}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(recorded(), std::vector<std::string>{url});
}

TEST_F(OpenExternalTest, OtherAddressesAreRefusedAndNothingStarts) {
  for (const char* url : {"HTTPS://example.com", "", "   ", "file:///etc/passwd", "mailto:a@b.c", "example.com",
                          "javascript:alert(1)", "ftp://example.com", "http://", "https://", "http:// ",
                          "http://exa mple.com", "https://example.com/a b", "https://example.com/\nx",
                          "https://example.com/\x01", "httpx://example.com"}) {
    auto [ok, answer] = call("open_external", {{"url", url}});
    EXPECT_FALSE(ok) << url;
    EXPECT_EQ(answer, "only http(s) links can be opened") << url;
  }
  // The opener runs detached, so a wrongly started one might write its record after the answer;
  // the pause gives it time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(OpenExternalTest, MissingOpenerAnswersTheSystemText) {
  // The folder "empty" is never created, so the lookup of xdg-open fails with error 2.
  ScopedEnv no_path("PATH", (dir / "empty").c_str());
  auto [ok, answer] = call("open_external", {{"url", "https://example.com"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tessa::app
