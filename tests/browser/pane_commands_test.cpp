// The pane's commands as the page calls them, on a shell whose views are records: opening and
// re-placing, the flags each command owns, the addresses the pane refuses, and the app-window capture.
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "core/settings.h"
#include "browser/commands.h"
#include "browser/devtools.h"
#include "browser/page_scripts.h"
#include "browser/pane.h"
#include "browser/pane_address.h"
#include "browser/pane_state.h"
#include "fixtures/temp_dir.h"
#include "fixtures/view_shell.h"

namespace tessa::browser {
namespace {

using platform::DevToolsReply;

// The shell, dispatcher and temporary folder are new for each test, but pane_state() is shared by
// the whole process. Tests both set its flags by hand and read what the commands left there.
class PaneCommands : public ::testing::Test {
 protected:
  // The members below are already built when this body runs, so the service can take the same
  // shell and dispatcher that the tests later change and call.
  PaneCommands() {
    dispatcher.add("noop", app::Runs::Sync, [](const app::Args&, const app::CommandContext&) { return nullptr; });
    register_browser_commands(dispatcher, std::make_shared<PaneService>(PaneService{shell, dispatcher}));
  }
  // Flags left by an earlier test would otherwise decide whether this one draws or hides. Pointing
  // XDG_CACHE_HOME at the temporary folder puts the pane's profile there instead of in the user's
  // own cache.
  void SetUp() override {
    auto& s = pane_state();
    s.active = false, s.design = false, s.paused = false, s.overlay_shown = false;
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  }

  // Goes through the dispatcher by command name, as the page does, so argument checking is tested
  // too. The pair is success and then the answer, or the error when the first is false.
  std::pair<bool, ordered_json> call(const std::string& cmd, json args = json::object()) {
    return dispatcher.call(cmd, std::move(args));
  }
  // A command that unexpectedly succeeds fails the test but still returns its answer as text, so
  // the caller's comparison shows what came back. An error that is not a string is dumped as JSON
  // for the same reason.
  std::string error(const std::string& cmd, json args = json::object()) {
    auto [ok, value] = call(cmd, std::move(args));
    EXPECT_FALSE(ok) << cmd << " answered " << value.dump();
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  // The fractional x and negative y are deliberate: a pane may start between pixels or above the
  // window's edge, and both must arrive unrounded and unclamped.
  json open_args(const std::string& url, double w = 300, double h = 200) {
    return {{"url", url}, {"x", 10.5}, {"y", -4}, {"width", w}, {"height", h}};
  }

  // Declaration order matters: cache is made from tmp, and dispatcher takes shell. Destruction
  // runs in reverse, so the dispatcher goes before the shell and the folder goes last.
  testing::TempDir tmp;
  std::string cache = tmp.path().string();
  testing::ViewShell shell;
  app::Dispatcher dispatcher{std::make_shared<app::AppState>(core::settings_defaults(), std::nullopt), shell};
};

TEST_F(PaneCommands, OpenCreatesThePaneAtItsBoundsWithAProfileOfItsOwn) {
  // Set before opening, so the check further down can tell "left alone" from "cleared".
  pane_state().paused = true;
  // The blanks and newline around the address must be trimmed, and the sizes 0 and -3 are both
  // below the smallest the pane accepts.
  ASSERT_TRUE(call("pane_browser_open", open_args("  http://127.0.0.1:9/a?q=1 \n", 0, -3)).first);
  const auto pane = shell.view(kPaneLabel);
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->addresses, std::vector<std::string>{"http://127.0.0.1:9/a?q=1"});
  EXPECT_EQ(pane->bounds.x, 10.5);
  EXPECT_EQ(pane->bounds.y, -4);
  EXPECT_EQ(pane->bounds.width, 1);  // raised to one logical pixel
  EXPECT_EQ(pane->bounds.height, 1);
  const auto profile = std::filesystem::path(cache) / "com.pendrowik.tessarivolta" / "pane-browser";
  EXPECT_EQ(pane->spec.data_dir, profile);
  // An exact comparison: owner read, write and search, so one permission bit for group or others
  // fails it.
  EXPECT_EQ(std::filesystem::status(profile).permissions(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(pane_state().active);
  EXPECT_TRUE(pane_state().paused) << "opening leaves the user's hold on the pane alone";

  // The pane reports where it goes; only web addresses and about:blank may be opened by its pages.
  pane->spec.on_navigation("http://127.0.0.1:9/b");
  // The payload is JSON, so the quotes belong to the expected text. The single entry also shows
  // that opening the pane sent no navigation event by itself.
  EXPECT_EQ(shell.events("pane-browser-nav"), std::vector<std::string>{R"("http://127.0.0.1:9/b")"});
  // The upper-case scheme shows that schemes are compared without regard to case.
  for (const char* allowed : {"http://x/", "HTTPS://x/", "about:blank"})
    EXPECT_TRUE(pane->spec.allow_navigation(allowed)) << allowed;
  // The list includes the app's own tessa scheme, so a page in the pane cannot open the app's
  // pages there.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "tessa://localhost/"})
    EXPECT_FALSE(pane->spec.allow_navigation(refused)) << refused;
}

TEST_F(PaneCommands, OpenOnAnExistingPaneReplacesShowsAndNavigatesIt) {
  ASSERT_TRUE(call("pane_browser_open", open_args("http://127.0.0.1:9/a")).first);
  // Hiding clears the active flag and hides the view, but the view stays, which is what the second
  // open has to find.
  ASSERT_TRUE(call("pane_browser_visible", {{"visible", false}}).first);
  EXPECT_FALSE(pane_state().active);
  EXPECT_FALSE(shell.view(kPaneLabel)->visible);
  ASSERT_TRUE(
      call("pane_browser_open", {{"url", "about:blank"}, {"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}).first);
  const auto pane = shell.view(kPaneLabel);
  EXPECT_TRUE(pane->visible);
  EXPECT_TRUE(pane_state().active);
  // Both addresses stand in one record, so the second open navigated the existing view and did not
  // replace it with a new one.
  EXPECT_EQ(pane->addresses, (std::vector<std::string>{"http://127.0.0.1:9/a", "about:blank"}));
  EXPECT_EQ(pane->bounds.width, 3);
}

TEST_F(PaneCommands, AddressesThePaneRefuses) {
  // The first address fails in parsing because it has no scheme. The others parse and are then
  // refused for their scheme, hence the different ending.
  const struct {
    const char* url;
    const char* text;
  } cases[] = {
      {"example.com", "that is not an address a browser can open: relative URL without a base"},
      {"file:///etc/passwd",
       "that is not an address a browser can open: only http and https addresses open in the browser pane"},
      {"javascript:alert(1)",
       "that is not an address a browser can open: only http and https addresses open in the browser pane"},
      {"tessa://localhost/index.html",
       "that is not an address a browser can open: only http and https addresses open in the browser pane"},
  };
  // With a pane already open, a refused address would have somewhere to go, so the count below
  // proves something for open and navigate alike.
  ASSERT_TRUE(call("pane_browser_open", open_args("about:blank")).first);
  for (const auto& c : cases) {
    EXPECT_EQ(error("pane_browser_open", open_args(c.url)), c.text) << c.url;
    EXPECT_EQ(error("pane_browser_navigate", {{"url", c.url}}), c.text) << c.url;
  }
  // The one entry is about:blank from the first open; the eight refused calls added nothing.
  EXPECT_EQ(shell.view(kPaneLabel)->addresses.size(), 1u) << "nothing refused reached the pane";
  // A blank inside the host makes the address invalid. Just the pane's own prefix is compared,
  // leaving the parser's wording free.
  EXPECT_TRUE(
      error("pane_browser_open", open_args("http://a b/")).starts_with("that is not an address a browser can open: "));
}

TEST_F(PaneCommands, WithoutAPane) {
  // The shell now acts as if the app window were gone, so open has nothing to put a pane in.
  shell.window = false;
  EXPECT_EQ(error("pane_browser_open", open_args("http://127.0.0.1:9/")), "the app window is gone");
  // A failed open must not leave an empty profile folder behind.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(cache) / "com.pendrowik.tessarivolta" / "pane-browser"));
  // Placing a pane that does not exist answers null, unlike the commands after it, which report
  // the missing pane.
  EXPECT_EQ(call("pane_browser_bounds", {{"x", 0}, {"y", 0}, {"width", 5}, {"height", 5}}).second, nullptr);
  EXPECT_EQ(error("pane_browser_navigate", {{"url", "http://127.0.0.1:9/"}}), "the browser pane is not open");
  EXPECT_EQ(error("pane_browser_history", {{"action", "back"}}), "the browser pane is not open");
  EXPECT_EQ(error("pane_browser_state"), "the browser pane is not open");
  EXPECT_EQ(error("pane_browser_overlay", {{"visible", true}}), "the browser pane is not open");
  // The overlay command failed, so it must not claim that the overlay is shown.
  EXPECT_FALSE(pane_state().overlay_shown);
  // Flags are written even with no pane: the page reports its layout and its hold regardless.
  EXPECT_TRUE(call("pane_browser_visible", {{"visible", true}}).first);
  EXPECT_TRUE(pane_state().active);
  // The answer is the flag as the core now holds it.
  EXPECT_EQ(call("pane_browser_paused", {{"paused", true}}), std::make_pair(true, ordered_json(true)));
  EXPECT_TRUE(pane_state().paused);
  EXPECT_EQ(call("pane_browser_paused", {{"paused", false}}).second, false);
  EXPECT_FALSE(pane_state().paused);
  ASSERT_TRUE(call("pane_browser_paused", {{"paused", true}}).first);
  // Action names match exactly, without trimming or case folding. The name is checked before the
  // pane is looked up: there is no pane here, yet the answer is about the name.
  EXPECT_EQ(error("pane_browser_history", {{"action", " back"}}), "unknown browser action:  back");
  EXPECT_EQ(error("pane_browser_history", {{"action", "Back"}}), "unknown browser action: Back");
  // A number sent as text is refused, not converted. Arguments are read before the pane is looked
  // up, otherwise this call would answer null like the one above.
  EXPECT_EQ(error("pane_browser_bounds", {{"x", 0}, {"y", 0}, {"width", "5"}, {"height", 5}}),
            "invalid args `width` for command `pane_browser_bounds`: invalid type: string \"5\", expected f64");
}

TEST_F(PaneCommands, BoundsHistoryAndTheShellsOwnFailures) {
  ASSERT_TRUE(call("pane_browser_open", open_args("http://127.0.0.1:9/")).first);
  // Width 0 is raised to 1 as in open, while the fraction in 90.25 is kept.
  ASSERT_TRUE(call("pane_browser_bounds", {{"x", 7}, {"y", 8}, {"width", 0}, {"height", 90.25}}).first);
  auto pane = shell.view(kPaneLabel);
  EXPECT_EQ(pane->bounds.x, 7);
  EXPECT_EQ(pane->bounds.width, 1);
  EXPECT_EQ(pane->bounds.height, 90.25);
  for (const char* action : {"back", "forward", "reload"})
    ASSERT_TRUE(call("pane_browser_history", {{"action", action}}).first);
  // History steps run as scripts inside the page, one per command and in the order called, with
  // the action as the script's argument.
  EXPECT_EQ(shell.view(kPaneLabel)->scripts,
            (std::vector<std::string>{page_script_call(history_step_script, "back"),
                                      page_script_call(history_step_script, "forward"),
                                      page_script_call(history_step_script, "reload")}));
  // From here on the shell's operations fail with this text, and the commands must pass it on
  // unchanged.
  shell.fail_with = "the window went away";
  EXPECT_EQ(error("pane_browser_bounds", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}), "the window went away");
  EXPECT_EQ(error("pane_browser_navigate", {{"url", "http://127.0.0.1:9/"}}), "the window went away");
  EXPECT_EQ(error("pane_browser_visible", {{"visible", false}}), "the window went away");
  // The flag is written before the view is touched, so active goes from true to false although
  // hiding the view failed.
  EXPECT_FALSE(pane_state().active) << "the flag keeps its new value";
}

TEST_F(PaneCommands, CloseClearsItsFlagsAndKeepsTheUsersHold) {
  ASSERT_TRUE(call("pane_browser_open", open_args("http://127.0.0.1:9/")).first);
  // All three are set by hand, so each check below shows whether close clears that flag or leaves
  // it.
  pane_state().design = true, pane_state().paused = true, pane_state().overlay_shown = true;
  EXPECT_EQ(call("pane_browser_close").second, nullptr);
  EXPECT_FALSE(shell.view(kPaneLabel));
  EXPECT_FALSE(pane_state().active);
  EXPECT_FALSE(pane_state().design);
  EXPECT_TRUE(pane_state().paused);
  // Close leaves this flag as it was; active and design are the ones it clears.
  EXPECT_TRUE(pane_state().overlay_shown);
  EXPECT_EQ(call("pane_browser_close").second, nullptr) << "closing with no pane still answers null";
}

TEST_F(PaneCommands, ReloadOfTheMainPageResetsThePane) {
  ASSERT_TRUE(call("pane_browser_open", open_args("http://127.0.0.1:9/")).first);
  int spawned = 0;
  // Runs the task at once on the calling thread and counts it, so the checks can follow directly
  // without waiting.
  auto run_now = [&](std::function<void()> task) { ++spawned, task(); };
  // Neither the pane's own loads nor the end of the main page's load may close the pane. Only the
  // start of a main page load does, as the third call shows.
  pane_page_load_handler(shell, kPaneLabel, platform::PageLoad::Started, run_now);
  pane_page_load_handler(shell, "main", platform::PageLoad::Finished, run_now);
  EXPECT_EQ(spawned, 0);
  pane_page_load_handler(shell, "main", platform::PageLoad::Started, run_now);
  EXPECT_EQ(spawned, 1);
  EXPECT_FALSE(shell.view(kPaneLabel));
  // The query and fragment are cut off, so a token carried in the address does not reach this
  // text.
  EXPECT_EQ(page_load_label(platform::PageLoad::Started, "http://h/p?token=s#f"),
            "webview: page load started http://h/p");
}

TEST_F(PaneCommands, OverlayAndPausedDrawOnlyOnAnActivePane) {
  ASSERT_TRUE(call("pane_browser_open", open_args("http://127.0.0.1:9/")).first);
  std::vector<std::string> shows;
  // Answers each script call with true and records its argument. The cut starts after the last
  // ")(", so the call's closing bracket stays on, as in {"show":true}).
  shell.responder = [&](const std::string&, const std::string&, const json& params, platform::DevToolsDone& done) {
    const std::string expression = params["expression"];
    shows.push_back(expression.substr(expression.rfind(")(") + 2));
    done({DevToolsReply::Failure::None, {{"result", {{"type", "boolean"}, {"value", true}}}}, {}});
  };
  ASSERT_TRUE(call("pane_browser_overlay", {{"visible", true}}).first);
  EXPECT_TRUE(pane_state().overlay_shown);
  // Pausing takes down the overlay that was just shown and clears its flag, which gives the second
  // recorded call.
  ASSERT_TRUE(call("pane_browser_paused", {{"paused", true}}).first);
  EXPECT_FALSE(pane_state().overlay_shown);
  ASSERT_TRUE(call("pane_browser_paused", {{"paused", false}}).first);  // does not redraw
  ASSERT_TRUE(call("pane_browser_visible", {{"visible", false}}).first);
  ASSERT_TRUE(call("pane_browser_overlay", {{"visible", true}}).first);  // hidden pane: hides instead
  EXPECT_FALSE(pane_state().overlay_shown);
  // Five commands after the open give three script calls: show, hide on pausing, and hide when the
  // overlay is asked for on a hidden pane. Resuming and hiding the pane send none.
  EXPECT_EQ(shows, (std::vector<std::string>{R"({"show":true}))", R"({"show":false}))", R"({"show":false}))"}));
}

TEST_F(PaneCommands, StateAnswersWhatThePageReturned) {
  ASSERT_TRUE(call("pane_browser_open", open_args("http://127.0.0.1:9/")).first);
  // The page's value sits two levels down, under result and then value. The command must unwrap it
  // and pass on the false and the empty title as they are.
  shell.responder = [&](const std::string&, const std::string&, const json&, platform::DevToolsDone& done) {
    done({DevToolsReply::Failure::None,
          {{"result", {{"type", "object"}, {"value", {{"ready", false}, {"title", ""}, {"url", "http://x/"}}}}}},
          {}});
  };
  EXPECT_EQ(call("pane_browser_state").second.dump(), R"({"ready":false,"title":"","url":"http://x/"})");
}

TEST_F(PaneCommands, CaptureAnswersADataUrlWhileThePaneIsOpen) {
  ASSERT_TRUE(call("pane_browser_open", open_args("http://127.0.0.1:9/")).first);
  json reply = {{"data", "iVBORw0KGgo="}};
  json params;
  std::string label;
  // The reply is captured by reference, so the test can change it between calls without a new
  // responder.
  shell.responder = [&](const std::string& l, const std::string&, const json& p, platform::DevToolsDone& done) {
    label = l, params = p;
    done({DevToolsReply::Failure::None, reply, {}});
  };
  EXPECT_EQ(call("capture_pane_png").second, "data:image/png;base64,iVBORw0KGgo=");
  // The picture is taken of the app window's own view, not of the pane's, even though the pane is
  // open.
  EXPECT_EQ(label, "main");
  EXPECT_EQ(params.dump(), R"({"captureBeyondViewport":false,"format":"png"})");
  // An empty string still counts as data and gives an address with nothing after the comma.
  reply = {{"data", ""}};
  EXPECT_EQ(call("capture_pane_png").second, "data:image/png;base64,");
  // A missing field, a number in place of text and a reply that is not an object all count as no
  // screenshot.
  for (const json& empty : {json::object(), json{{"data", 1}}, json::array()}) {
    reply = empty;
    EXPECT_EQ(error("capture_pane_png"), "the browser window returned an empty screenshot") << empty.dump();
  }
  shell.responder = [&](const std::string&, const std::string&, const json&, platform::DevToolsDone& done) {
    done({DevToolsReply::Failure::CallFailed, nullptr, "no picture"});
  };
  // The shell's own reason is appended, so it can be told apart from a reply that lacked data.
  EXPECT_EQ(error("capture_pane_png"), "the browser window could not be captured: no picture");
  shell.window = false;
  EXPECT_EQ(error("capture_pane_png"), "the app window is not available");
}

}  // namespace
}  // namespace tessa::browser
