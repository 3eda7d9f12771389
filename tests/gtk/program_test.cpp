// The real program under a private X server: window "main" starts hidden and the page shows it, the
// watchdog shows a window the page never shows, a second launch hands over and ends, a failed
// configuration ends the start with 101, and the start-up log follows TESSA_STARTUP_LOG.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "fixtures/temp_dir.h"
#include "gtk/x_session.h"
#include "util/json.h"

namespace tessa::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTitle = "TESSARIVOLTA";
const std::string kProgram = std::string(TESSA_BIN_DIR) + "/tessarivolta";

class ProgramWindow : public ::testing::Test {
 protected:
  // The program's environment: a private home, data, cache and runtime folder, and `extra`.
  Env env(const Env& extra = {}) const {
    Env e = x_.base_env();
    e["HOME"] = (home_ / "home").string();
    e["XDG_RUNTIME_DIR"] = (home_ / "run").string();
    e["XDG_DATA_HOME"] = (home_ / "data").string();
    e["XDG_CACHE_HOME"] = (home_ / "cache").string();
    e["XDG_CONFIG_HOME"] = (home_ / "config").string();
    e["LANG"] = "C.UTF-8";
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }

  std::unique_ptr<Child> start(const std::string& name, const Env& extra, std::vector<std::string> args = {}) {
    args.insert(args.begin(), kProgram);
    return std::make_unique<Child>(args, env(extra), home_ / (name + ".out"), home_ / (name + ".err"));
  }

  std::string err(const std::string& name) const { return slurp(home_ / (name + ".err")); }
  std::string out(const std::string& name) const { return slurp(home_ / (name + ".out")); }

  bool logged(const std::string& name, const std::string& label) const {
    return err(name).find("  " + label + "\n") != std::string::npos;
  }

  void SetUp() override {
    std::filesystem::create_directories(home_ / "home");
    std::filesystem::create_directories(home_ / "run");
    std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
  }

  TempDir home_;
  XSession x_;
};

// The start-up labels of `text` in order (page lines and other writers may stand between them).
std::vector<std::string> startup_labels(const std::string& text) {
  static const std::regex line(R"(\[startup\] arrived \+\d+ms  (run: enter|setup: begin|setup: load_settings: \S+|setup: done|run: event loop ready)\n)");
  std::vector<std::string> labels;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) labels.push_back((*it)[1]);
  return labels;
}

TEST_F(ProgramWindow, PageShowsTheWindowAndTheStartupLogFollowsItsOrder) {
  auto app = start("app", {{"TESSA_STARTUP_LOG", ""}});  // present but empty: the log is on
  ASSERT_TRUE(wait_until([&] { return logged("app", "run: event loop ready"); }, 20s)) << err("app");
  const auto ready = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return x_.viewable(kTitle); }, 15s)) << err("app");
  EXPECT_LT(std::chrono::steady_clock::now() - ready, 7500ms) << "the page, not the watchdog, shows the window";

  const auto ids = x_.app_windows(kTitle);
  ASSERT_EQ(ids.size(), 1u);
  const auto g = x_.geometry(ids[0]);
  EXPECT_EQ(g.width, 1200);
  EXPECT_EQ(g.height, 800);
  EXPECT_NEAR(g.x + g.width / 2, 800, 10) << "centred on the 1600 x 1000 screen";
  EXPECT_TRUE(wait_until([&] { return x_.active_window() == ids[0]; }, 3s)) << "the page focuses it";

  const std::string log = err("app");
  EXPECT_TRUE(log.starts_with("[startup] arrived +0ms  run: enter\n")) << log;
  const auto labels = startup_labels(log);
  ASSERT_EQ(labels.size(), 5u) << log;
  EXPECT_EQ(labels[0], "run: enter");
  EXPECT_EQ(labels[1], "setup: begin");
  EXPECT_TRUE(std::regex_match(labels[2], std::regex(R"(setup: load_settings: \d+(\.\d+)?(s|ms|µs|ns))"))) << labels[2];
  EXPECT_EQ(labels[3], "setup: done");
  EXPECT_EQ(labels[4], "run: event loop ready");
}

TEST_F(ProgramWindow, WithoutTheVariableNothingIsLogged) {
  auto app = start("app", {});
  ASSERT_TRUE(wait_until([&] { return x_.viewable(kTitle); }, 20s)) << err("app");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(err("app").find("[startup]"), std::string::npos) << err("app");
  EXPECT_EQ(out("app").find("[startup]"), std::string::npos) << out("app");
}

TEST_F(ProgramWindow, WatchdogShowsAWindowThePageNeverShowsAndASecondLaunchKeepsItHidden) {
  // Test hook of the program: the page's show and focus requests have no effect.
  auto app = start("app", {{"TESSA_TEST_PAGE_NO_SHOW", "1"}, {"TESSA_STARTUP_LOG", "1"}});
  ASSERT_TRUE(wait_until([&] { return logged("app", "run: event loop ready"); }, 20s)) << err("app");
  const auto ready = std::chrono::steady_clock::now();

  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(x_.viewable(kTitle)) << "created hidden";

  // A second launch with arguments ends with 0 and does not show the hidden window.
  auto second = start("second", {{"TESSA_STARTUP_LOG", "1"}}, {"--some", "argument"});
  EXPECT_EQ(second->wait_exit(10s), 0) << err("second");
  EXPECT_TRUE(logged("second", "run: enter"));
  EXPECT_FALSE(logged("second", "setup: begin")) << err("second");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(x_.viewable(kTitle));

  ASSERT_TRUE(wait_until([&] { return x_.viewable(kTitle); }, 12s)) << "the watchdog shows it";
  const auto shown_after = std::chrono::steady_clock::now() - ready;
  EXPECT_GT(shown_after, 7s);
  EXPECT_LT(shown_after, 12s);
  const auto ids = x_.app_windows(kTitle);
  ASSERT_EQ(ids.size(), 1u);
  std::this_thread::sleep_for(500ms);
  EXPECT_NE(x_.active_window(), ids[0]) << "the watchdog does not focus";
}

TEST_F(ProgramWindow, SecondLaunchRestoresTheMinimisedWindowAndEnds) {
  auto app = start("app", {});
  ASSERT_TRUE(wait_until([&] { return x_.viewable(kTitle); }, 20s)) << err("app");
  const auto ids = x_.app_windows(kTitle);
  ASSERT_EQ(ids.size(), 1u);
  x_.run({"xdotool", "windowminimize", ids[0]});
  ASSERT_TRUE(wait_until([&] { return !x_.viewable(kTitle); }, 5s)) << "minimised";

  auto second = start("second", {}, {"--ignored"});
  EXPECT_EQ(second->wait_exit(10s), 0) << err("second");
  EXPECT_TRUE(wait_until([&] { return x_.viewable(kTitle); }, 5s)) << "restored";
  EXPECT_TRUE(wait_until([&] { return x_.active_window() == ids[0]; }, 3s)) << "and focused";
  EXPECT_EQ(x_.app_windows(kTitle), ids) << "no second window";
  EXPECT_FALSE(app->wait_exit(0ms).has_value()) << "the first copy runs on";
}

TEST_F(ProgramWindow, FailedConfigurationEndsTheStartWith101) {
  // Test hook of the program: the configuration builder fails.
  auto app = start("app", {{"TESSA_TEST_FAIL_CONFIG", "1"}, {"TESSA_STARTUP_LOG", "1"}});
  EXPECT_EQ(app->wait_exit(10s), 101);
  const std::string log = err("app");
  EXPECT_TRUE(log.ends_with("the generated application configuration failed during creation\n")) << log;
  EXPECT_FALSE(logged("app", "setup: begin"));
  EXPECT_TRUE(x_.windows_named(kTitle).empty()) << "no window at all";
}

TEST_F(ProgramWindow, OnlyTheTopFrameReachesTheCoreAndThePageNeverLeavesTheApp) {
  auto probe = std::make_unique<Child>(std::vector<std::string>{std::string(TESSA_BIN_DIR) + "/gtk-shell-probe"},
                                       env(), home_ / "probe.out", home_ / "probe.err");
  ASSERT_EQ(probe->wait_exit(25s), 0) << slurp(home_ / "probe.err");
  const std::string text = slurp(home_ / "probe.out");
  const auto done = text.find("DONE ");
  ASSERT_NE(done, std::string::npos) << text;
  // No call from a sub-frame reached the core. A web page loaded in a frame, while both navigations of the
  // main frame went to the system browser and the page stayed (its last call arrived).
  std::vector<std::string> lines;
  std::istringstream before(text.substr(0, done));
  for (std::string line; std::getline(before, line);) {
    lines.push_back(std::regex_replace(line, std::regex(R"(127\.0\.0\.1:\d+)"), "127.0.0.1:PORT"));
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"CALL from_top", "EXTERNAL http://127.0.0.1:PORT/navigation",
                                             "EXTERNAL http://127.0.0.1:PORT/unreachable", "SERVED /frame-page",
                                             "SERVED /navigation"}));

  const json seen = json::parse(text.substr(done + 5));
  EXPECT_EQ(seen["topAnswer"], "answer to from_top");
  EXPECT_EQ(seen["event"], (json{{"n", 1}}));
  EXPECT_TRUE(seen["cspBlocked"].get<bool>()) << "the policy header is enforced";
  EXPECT_EQ(seen["frameReplies"], json::array());
  EXPECT_FALSE(seen["pageWorldHandler"].get<bool>()) << "only the bridge's own world sees the core's channel";
  for (const char* frame : {"same-origin", "sandboxed"}) {
    EXPECT_EQ(seen["frames"][frame], (json{{"ran", true}, {"handler", false}})) << frame << " " << seen.dump();
  }
}

}  // namespace
}  // namespace tessa::testing
