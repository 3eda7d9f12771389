// The browser pane in a real GTK window under a private X server (gtk-pane-probe): placed at its bounds,
// navigated on loopback pages with back, forward, hide and show, driven through the DevTools bridge
// (values, promises, thrown errors, trusted clicks and keys, snapshots), refusing addresses off the web,
// and leaving window "main" findable for the capture and the watchdog.
#include <gtest/gtest.h>

#include <sstream>

#include "fixtures/files.h"
#include "fixtures/temp_dir.h"
#include "gtk/x_session.h"
#include "util/json.h"

namespace tessa::testing {
namespace {

using namespace std::chrono_literals;

const std::string kProbe = std::string(TESSA_BIN_DIR) + "/gtk-pane-probe";
// These two texts are compared whole, so a change of wording in the pane has to be made here as
// well.
const std::string kEnded =
    "the browser pane is not ready yet: its page ended with its web process; the next navigation loads a page again";
const std::string kOff =
    "that is not an address a browser can open: only http and https addresses open in the browser pane";

// The probe program runs once for the suite and goes through the whole scenario alone; what it
// printed is kept in seen_, and the test body compares those recorded answers.
class PaneWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempDir();
    x_ = new XSession();
    Env env = x_->base_env();
    env["HOME"] = home_->path().string();
    env["XDG_CACHE_HOME"] = (home_->path() / "cache").string();
    env["XDG_DATA_HOME"] = (home_->path() / "data").string();
    env["XDG_RUNTIME_DIR"] = home_->path().string();
    env["GDK_BACKEND"] = "x11";
    env["LANG"] = "C.UTF-8";
    const auto out = home_->path() / "probe.out";
    Child probe({kProbe}, env, out, home_->path() / "probe.err");
    code_ = probe.wait_exit(120s);
    std::istringstream lines(slurp(out));
    // A result line holds CHECK, a name and JSON. For "CHECK open null" the second space is at
    // index 10, so the name is the 4 characters from index 6 and the JSON starts at 11. A name
    // printed twice keeps its last value, and other lines are skipped.
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("CHECK ")) continue;
      const auto space = line.find(' ', 6);
      (*seen_)[line.substr(6, space - 6)] = json::parse(line.substr(space + 1));
    }
    stderr_ = slurp(home_->path() / "probe.err");
  }
  static void TearDownTestSuite() {
    delete x_;
    delete home_;
  }

  static const json& at(const std::string& name) {
    // A check the probe did not print reads as this string, which matches none of the expected
    // values and shows up in the failure message. It is static because a reference to it is
    // returned.
    static const json missing = "(not reached)";
    const auto it = seen_->find(name);
    return it == seen_->end() ? missing : it->second;
  }

  static inline TempDir* home_ = nullptr;
  static inline XSession* x_ = nullptr;
  static inline std::optional<int> code_;
  static inline std::map<std::string, json>* seen_ = new std::map<std::string, json>();
  static inline std::string stderr_;
};

// The sections share one probe run, so they are blocks of one test, and SCOPED_TRACE puts the
// section's name in a failure. EXPECT lets later sections be checked after a failure in an earlier
// one.
TEST_F(PaneWindow, RoadThroughThePane) {
  EXPECT_EQ(code_, 0) << stderr_;
  {
    SCOPED_TRACE("OpensAtItsBoundsOverThePageAndLoadsALoopbackPage");
    EXPECT_EQ(at("no_pane_state"), json({{"error", "the browser pane is not open"}}));
    // JSON null is the expected answer of a command with nothing to return; a check that was not
    // reached would be a string and fail.
    EXPECT_EQ(at("open"), nullptr);
    EXPECT_EQ(at("loaded_one")["ready"], true);
    EXPECT_EQ(at("loaded_one")["title"], "One");
    EXPECT_EQ(at("bounds"), json({{"x", 40}, {"y", 50}, {"width", 400}, {"height", 300}, {"mapped", true}}));
    const auto profile = home_->path() / "cache" / "com.pendrowik.tessarivolta" / "pane-browser";
    EXPECT_EQ(std::filesystem::status(profile).permissions(), std::filesystem::perms::owner_all);
  }
  {
    SCOPED_TRACE("WindowMainIsFoundWhileThePaneIsOpen");
    EXPECT_EQ(at("watchdog_shown"), true);
    EXPECT_EQ(at("capture"), json({{"size", {1200, 800}}})) << "the main view's picture, not the pane's";
  }
  {
    SCOPED_TRACE("EvaluationAwaitsPromisesAndReportsThrownErrors");
    EXPECT_EQ(at("eval").size(), 9u) << at("eval");
    // Indexing a const array past its end is undefined, so an answer of another length is replaced
    // by nine placeholders, and each line below fails with a message of its own.
    const json eval = at("eval").size() == 9 ? at("eval") : json(std::vector<json>(9, "(not reached)"));
    EXPECT_EQ(eval[0], 2);
    EXPECT_EQ(eval[1], 10);
    EXPECT_EQ(eval[2], "late");
    EXPECT_EQ(eval[3], nullptr);
    EXPECT_EQ(eval[4], json({{"a", {1, "x", nullptr}}, {"b", false}}));
    EXPECT_EQ(eval[5], "One") << "a trailing semicolon is allowed";
    EXPECT_EQ(eval[6], json({{"error", "Error: boom"}}));
    EXPECT_EQ(eval[7], json({{"error", "TypeError: nope"}}));
    // The wording after SyntaxError is left to the engine, so the dumped JSON is searched for the
    // beginning of the error instead of being compared whole.
    EXPECT_NE(eval[8].dump().find("{\"error\":\"SyntaxError"), std::string::npos) << eval[8];
  }
  {
    SCOPED_TRACE("SyntheticInputReachesThePageAsTrustedEvents");
    EXPECT_EQ(at("click"), json::array({{{"trusted", true}, {"type", "click"}}}));
    EXPECT_EQ(at("focus_after_click"), "chat") << "the agent's click takes no keyboard focus";
    EXPECT_EQ(at("typing_in_chat"),
              json({{"key_in_chat", true}, {"active", true}, {"keys_in_pane", 0}, {"paused", false}}));
    EXPECT_EQ(at("after_keys"), json({{"agent_keys_in_chat", 0}, {"focus", "chat"}}));
    EXPECT_EQ(at("key"), json::array({{{"key", "a"}, {"trusted", true}, {"type", "keydown"}}}));
    EXPECT_EQ(at("typed"), "a ok") << "a pressed key types, inserted text follows";
  }
  {
    SCOPED_TRACE("AWheelIsAnsweredOnceThePageHasMoved");
    const json& wheels = at("wheels");
    // An ASSERT, since the lines below index up to wheels[3]; its failure ends the test, and the
    // later sections are not run.
    ASSERT_TRUE(wheels.is_array() && wheels.size() == 4) << wheels;
    EXPECT_EQ(wheels[0], json({{"answer", json::object()}, {"at", {300, 0}}})) << "the page";
    EXPECT_EQ(wheels[1], json({{"answer", json::object()}, {"at", {0, 100}}})) << "a scrolling box in it";
    // The end of the page depends on the layout, so the expected offset is wheels[3], taken from
    // the same run. The second number is still 100 from the box scrolled before.
    EXPECT_EQ(wheels[2], json({{"answer", json::object()}, {"at", {wheels[3], 100}}})) << "the page at its end";
  }
  {
    SCOPED_TRACE("KeyNamesMatchRegardlessOfCase");
    std::vector<std::string> keys;
    if (at("named_keys").is_array())
      for (const auto& e : at("named_keys")) keys.push_back(e.value("key", ""));
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "Enter", "PageDown", "Home", "F5"})) << at("named_keys");
    EXPECT_EQ(at("unknown_key"),
              json({{"error", "the browser pane call failed: unknown key \"pagedwn\": the keys that can be pressed are "
                              "Enter, Tab, Backspace, Delete, Escape, ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Home, "
                              "End, PageUp, PageDown, Insert, Space, Shift, Control, Alt, Meta, F1, F2, F3, F4, F5, F6, "
                              "F7, F8, F9, F10, F11, F12 (in any case) and any single character"}}));
    EXPECT_EQ(at("unknown_method"),
              json({{"error", "the browser pane call failed: the method Network.enable is not available"}}));
  }
  {
    SCOPED_TRACE("SnapshotsHaveThePanesSize");
    EXPECT_EQ(at("snapshot"), json({400, 300}));
    EXPECT_EQ(at("moved"), nullptr);
    EXPECT_EQ(at("moved_snapshot"), json({200, 100}));
  }
  {
    SCOPED_TRACE("AddressesOffTheWebAreRefused");
    EXPECT_EQ(at("after_refused")["title"], "One") << "the page's own navigations went nowhere";
    EXPECT_EQ(at("refused_commands"), json::array({{{"error", kOff}}, {{"error", kOff}}, {{"error", kOff}}}));
    for (const auto& e : at("nav_events")) {
      const std::string url = e["payload"];
      // The colon closes the host in this prefix, so a longer host name that begins with the same
      // digits does not pass.
      EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    }
  }
  {
    SCOPED_TRACE("NavigatesBackForwardAndKeepsItsPageWhileHidden");
    EXPECT_EQ(at("navigate"), nullptr);
    EXPECT_EQ(at("loaded_two")["title"], "Two");
    // A script still running when its page is put in the back-forward cache is answered then, not at the
    // bridge's time-out.
    EXPECT_EQ(at("back"), json({{"step", nullptr},
                                {"script", {{"error", "the browser pane is not ready yet: its page changed before the "
                                                      "script finished"}}},
                                {"soon", true}}));
    EXPECT_EQ(at("back_state")["title"], "One");
    EXPECT_EQ(at("forward_state")["title"], "Two");
    EXPECT_EQ(at("hide"), nullptr);
    EXPECT_EQ(at("hidden_mapped"), false);
    EXPECT_EQ(at("shown_state"), true);
    // Hiding unmaps the pane but keeps its page: the title is still Two, and the list of paths
    // below has no extra load for showing it again.
    EXPECT_EQ(at("kept_page")["title"], "Two");
    EXPECT_EQ(at("close"), nullptr);
    EXPECT_EQ(at("closed_state"), json({{"error", "the browser pane is not open"}}));
    // Every load was reported to the page: one, two, back to one, forward to two.
    std::vector<std::string> paths;
    for (const auto& e : at("nav_events")) {
      if (e["event"] != "pane-browser-nav") continue;
      const std::string url = e["payload"];
      // Keeps the part from the last slash on, /one for the first page, so the port plays no part
      // in the comparison.
      paths.push_back(url.substr(url.rfind('/')));
    }
    // Both order and count are exact. After the four loads named above come two pairs of /redir
    // and /two, so /redir has to be reported in its own right.
    EXPECT_EQ(paths, (std::vector<std::string>{"/one", "/two", "/one", "/two", "/redir", "/two", "/redir", "/two"}));
  }
  {
    SCOPED_TRACE("APaneWhoseWebProcessEndedSaysSoAndLoadsAgainOnTheNextNavigation");
    const json ended = {{"error", kEnded}};
    EXPECT_EQ(at("ended"), json({{"step", ended}, {"script", ended}, {"soon", true}}));
    EXPECT_EQ(at("ended_eval"), ended);
    EXPECT_EQ(at("reload_after_end"), nullptr);
    EXPECT_EQ(at("reload_after_end_state")["title"], "Two");
    EXPECT_EQ(at("reload_after_end_state")["ready"], true);
    // The process has ended a second time here, so that navigate is tried as a way back as well as
    // reload.
    EXPECT_EQ(at("ended_again"), true);
    EXPECT_EQ(at("navigate_after_end"), nullptr);
    EXPECT_EQ(at("after_end_state")["title"], "Two");
    EXPECT_EQ(at("after_end_state")["ready"], true);
  }
}

}  // namespace
}  // namespace tessa::testing
