// Design mode's commands on a shell whose views are records: the flag, the script runs they make, the
// poll's report, and the element picture with its margin and the overlay taken out of it.
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "browser/commands.h"
#include "browser/design.h"
#include "browser/page_scripts.h"
#include "browser/devtools.h"
#include "browser/pane_state.h"
#include "core/settings.h"
#include "fixtures/temp_dir.h"
#include "fixtures/view_shell.h"

namespace tessa::browser {
namespace {

using platform::DevToolsReply;

// Runs the pane and design commands through one dispatcher over a shell without real views. The
// shell's responder records each DevTools call in seen and answers from page_value, capture or
// capture_error, so a test sets those first, calls a command, then inspects seen.
class DesignCommands : public ::testing::Test {
 protected:
  DesignCommands() {
    register_browser_commands(dispatcher, std::make_shared<PaneService>(PaneService{shell, dispatcher}));
    register_design_commands(dispatcher);
    shell.responder = [this](const std::string&, const std::string& method, const json& params,
                             platform::DevToolsDone& done) {
      seen.push_back({method, params});
      if (method == "Page.captureScreenshot") {
        if (!capture_error.empty()) return done({DevToolsReply::Failure::CallFailed, nullptr, capture_error});
        return done({DevToolsReply::Failure::None, capture, {}});
      }
      // Any other method gets the reply shape of "Runtime.evaluate", with page_value as what the
      // script returned.
      done({DevToolsReply::Failure::None, {{"result", {{"type", "object"}, {"value", page_value}}}}, {}});
    };
  }
  void SetUp() override {
    // The pane state lives outside the fixture, so flags left by an earlier test have to be
    // cleared here.
    auto& s = pane_state();
    s.active = false, s.design = false, s.paused = false, s.overlay_shown = false;
    ::setenv("XDG_CACHE_HOME", tmp.path().c_str(), 1);
  }
  std::pair<bool, ordered_json> call(const std::string& cmd, json args = json::object()) {
    return dispatcher.call(cmd, std::move(args));
  }
  void open_pane() {
    ASSERT_TRUE(call("pane_browser_open", {{"url", "http://127.0.0.1:9/"}, {"x", 0}, {"y", 0}, {"width", 300},
                                           {"height", 200}})
                    .first);
    // Forgets the calls made while opening, so that tests can count and index only their own.
    seen.clear();
  }
  // The argument object each script run was called with.
  std::vector<std::string> script_arguments() const {
    std::vector<std::string> out;
    for (const auto& [method, params] : seen) {
      if (method != "Runtime.evaluate") continue;
      const std::string e = params["expression"];
      EXPECT_EQ(e.rfind(std::string("(") + design_script + ")(", 0), 0u) << "the design script runs";
      // The expression is "(" + script + ")(" + argument + ")", so the argument starts after 1 +
      // script length + 2 characters: at 103 for a script of 100. It is read up to the next ")",
      // so the argument itself must not contain one.
      const auto start = std::string("(") .size() + std::string(design_script).size() + 2;
      out.push_back(e.substr(start, e.find(')', start) - start));
    }
    return out;
  }

  testing::TempDir tmp;
  testing::ViewShell shell;
  // Declared after shell because it is constructed with a reference to it.
  app::Dispatcher dispatcher{std::make_shared<app::AppState>(core::settings_defaults(), std::nullopt), shell};
  std::vector<std::pair<std::string, json>> seen;
  json page_value = json{{"on", true}};
  json capture = {{"data", "iVBORw0KGgo="}};
  std::string capture_error;
};

TEST_F(DesignCommands, SetStoresTheFlagAndRunsTheScriptOnlyWhenThePaneExists) {
  EXPECT_EQ(call("pane_design_set", {{"on", true}}).second, nullptr);
  EXPECT_TRUE(pane_state().design);
  EXPECT_TRUE(seen.empty()) << "no pane: nothing to run";
  open_pane();
  pane_state().active = false;  // the active flag is not looked at
  ASSERT_TRUE(call("pane_design_set", {{"on", false}}).first);
  ASSERT_TRUE(call("pane_design_set", {{"on", true}}).first);
  // A value that is not a boolean is refused before any script runs, which is why the list below
  // holds two entries and not three.
  EXPECT_FALSE(call("pane_design_set", {{"on", "yes"}}).first);
  EXPECT_EQ(script_arguments(), (std::vector<std::string>{R"({"on":false})", R"({"on":true})"}));
  // This responder records nothing in seen; it only makes the script run fail, to show that the
  // flag is stored regardless of the outcome.
  shell.responder = [](const std::string&, const std::string&, const json&, platform::DevToolsDone& done) {
    done({DevToolsReply::Failure::CallFailed, nullptr, "the view went away"});
  };
  const auto [ok, error] = call("pane_design_set", {{"on", false}});
  EXPECT_FALSE(ok);
  EXPECT_FALSE(pane_state().design) << "the flag keeps the new value";
  EXPECT_NE(error.get<std::string>().find("the view went away"), std::string::npos) << error;
}

TEST_F(DesignCommands, PollArmsThenReadsTheReportOfAnActivePane) {
  EXPECT_EQ(call("pane_design_poll").second, nullptr);
  open_pane();
  // The report is passed on as the page made it, its fields in their order.
  const std::string report =
      R"({"hover":null,"picked":[{"selector":"#main","tag":"main","label":"","html":"<main id=\"main\"></main>",)"
      R"("x":0,"y":0,"width":10,"height":10,"pageX":0,"pageY":0}]})";
  // The page returns its report as a JSON string, not as an object. The command parses that text,
  // and the comparison with the original shows that the field order survives.
  page_value = report;
  EXPECT_EQ(call("pane_design_poll").second.dump(), report);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(script_arguments(), (std::vector<std::string>{R"({"on":true,"report":true})"}));
  page_value = nullptr;
  EXPECT_EQ(call("pane_design_poll").second, nullptr) << "a page without design mode";
  // A report the page cannot have made is refused, however deep it nests.
  const std::pair<std::string, std::string> unreadable[] = {
      {"{\"hover\":", "not valid JSON (line 1, column 10)"},
      {std::string(200000, '[') + std::string(200000, ']'), "JSON nested deeper than 256 levels"},
  };
  // In the first text the input ends after the 9 characters of {"hover": and so the error is at
  // column 10. The second nests 200000 levels, far over the limit of 256, and has to come back as
  // an error too.
  for (const auto& [text, cause] : unreadable) {
    page_value = text;
    const auto [ok, error] = call("pane_design_poll");
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "the browser pane's reply was unreadable: " + cause);
  }
  ASSERT_TRUE(call("pane_browser_visible", {{"visible", false}}).first);
  // Changing the visibility may itself call the page, so those calls are dropped before checking
  // that the poll makes none.
  seen.clear();
  EXPECT_EQ(call("pane_design_poll").second, nullptr) << "a hidden pane is not polled";
  EXPECT_TRUE(seen.empty());
}

TEST_F(DesignCommands, ShotClipsTheElementWithItsMarginAndHidesTheOverlayMeanwhile) {
  EXPECT_EQ(call("pane_design_shot", {{"x", 4}, {"y", 4}, {"width", 50}, {"height", 20}}).second,
            "the browser pane is not showing");
  open_pane();
  EXPECT_EQ(call("pane_design_shot", {{"x", 4}, {"y", 4}, {"width", 50}, {"height", 20}}).second.dump(),
            R"({"png":"data:image/png;base64,iVBORw0KGgo="})");
  // The order is hide the overlay, capture, restore the overlay; the picture is therefore always
  // at index 1.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].first, "Page.captureScreenshot");
  // The margin is 10 on each side: width 50 + 20 = 70 and height 20 + 20 = 40. The corner 4 - 10 =
  // -6 is raised to 0, and the size is not reduced for that.
  EXPECT_EQ(seen[1].second.dump(),
            R"({"captureBeyondViewport":true,"clip":{"height":40.0,"scale":1,"width":70.0,"x":0.0,"y":0.0},"format":"png"})");
  EXPECT_EQ(script_arguments(), (std::vector<std::string>{R"({"hide":true,"on":true})", R"({"on":true,"restore":true})"}));

  seen.clear();
  ASSERT_TRUE(call("pane_design_shot", {{"x", 100}, {"y", 2500}, {"width", 0}, {"height", -30}}).first);
  // Width 0 + 20 gives 20, but height -30 + 20 = -10 is raised to 1, so the clip never has a zero
  // or negative size here. The corner moves to 100 - 10 = 90 and 2500 - 10 = 2490.
  EXPECT_EQ(seen[1].second["clip"].dump(), R"({"height":1.0,"scale":1,"width":20.0,"x":90.0,"y":2490.0})");

  // A failed or empty capture still restores the overlay.
  for (const json& empty : {json::object(), json{{"data", ""}}, json{{"data", 7}}}) {
    capture = empty, seen.clear();
    EXPECT_EQ(call("pane_design_shot", {{"x", 1}, {"y", 1}, {"width", 1}, {"height", 1}}).second,
              "the browser pane returned an empty screenshot");
    EXPECT_EQ(script_arguments().back(), R"({"on":true,"restore":true})");
  }
  capture_error = "no picture", seen.clear();
  const auto [ok, error] = call("pane_design_shot", {{"x", 1}, {"y", 1}, {"width", 1}, {"height", 1}});
  EXPECT_FALSE(ok);
  // A failed call passes on its own cause, unlike an empty picture, which gets a fixed text.
  EXPECT_NE(error.get<std::string>().find("no picture"), std::string::npos) << error;
  EXPECT_EQ(script_arguments().back(), R"({"on":true,"restore":true})");
}

}  // namespace
}  // namespace tessa::browser
