// The pane executor against a pane whose DevTools replies the test gives: the frame's checks, the input
// each action sends (and in which order), and what the model gets back.
#include "browser/pane_actions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "app/dispatcher.h"
#include "browser/computer_use.h"
#include "browser/devtools.h"
#include "browser/input_watch.h"
#include "browser/page_scripts.h"
#include "browser/pane_state.h"
#include "core/settings.h"
#include "fixtures/error_text.h"
#include "fixtures/files.h"
#include "fixtures/temp_dir.h"
#include "fixtures/view_shell.h"
#include "fixtures/wait.h"

namespace tessa::browser {
namespace {

using testing::error_of;

// A pane that answers page scripts with `lookup` (target lookups), `scroll_y` (the scroll offset, which
// grows by each wheel's deltaY) and true (everything else), and records every input event.
class Pane : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pane has to exist under this label before an action is run against it.
    shell_.add_child_view(platform::ChildViewSpec{"pane-browser", "http://127.0.0.1/", {}, {}, true, {}, {}, {}});
    // These flags are shared by the whole process, so each is set here whatever an earlier test
    // left in it.
    pane_state().active.store(true);
    pane_state().paused.store(false);
    pane_state().design.store(false);
    shell_.responder = [this](const std::string&, const std::string& method, const json& params,
                              platform::DevToolsDone& done) {
      platform::DevToolsReply reply;
      // The lock is held until `done` has returned. The mutex is not recursive, so nothing that
      // `done` runs may call `inputs()` or lock it in another way.
      std::lock_guard lock(mutex_);
      if (method == "Runtime.evaluate") {
        const std::string expr = params["expression"];
        json value = true;
        // Scripts are told apart by their text: a lookup contains elementFromPoint, two others are
        // compared whole, and the pointer overlay is known by its marker. A change in a script's
        // wording can therefore send it to the wrong branch.
        if (expr.find("elementFromPoint") != std::string::npos) {
          // The expression has the form (script)(arguments). In (f)({"x":1}), 12 characters long,
          // the last ")(" is at 2, so the arguments start at 4 and are 12 - 2 - 3 = 7 long,
          // without the closing bracket. An argument text that itself held ")(" would break this.
          lookups_.push_back(json::parse(expr.substr(expr.rfind(")(") + 2, expr.size() - expr.rfind(")(") - 3)));
          value = lookup_;
        } else if (expr == page_script_call(scroll_position_script, nullptr)) {
          value = scroll_y_;
        } else if (expr == page_script_call(page_offset_script, nullptr) && !offsets_.empty()) {
          // Each offset is used once, in order. When none are left the script is answered with
          // true like any other.
          value = offsets_.front();
          offsets_.erase(offsets_.begin());
        } else if (expr.find("__tessa_cu") != std::string::npos) {
          overlays_.push_back(json::parse(expr.substr(expr.rfind(")(") + 2, expr.size() - expr.rfind(")(") - 3)));
        }
        // The value is nested as Runtime.evaluate returns it: a result inside the reply's result.
        reply.result = json{{"result", {{"type", "object"}, {"value", value}}}};
      } else {
        inputs_.push_back(json{{"method", method}, {"params", params}});
        // The wheel moves the pretended page at once, so the next question about the scroll
        // position sees the new value.
        if (params.value("type", "") == "mouseWheel") scroll_y_ += params["deltaY"].get<double>();
        reply.result = json::object();
      }
      done(reply);
    };
  }
  // The state outlives the fixture, and a later test would otherwise still see an open pane.
  void TearDown() override { pane_state().active.store(false); }

  json act(const std::string& action, const json& args) { return pane_run_action(shell_, action, args); }
  // Returns a copy taken under the lock, so the caller can walk through it while further events
  // arrive.
  std::vector<json> inputs() {
    std::lock_guard lock(mutex_);
    return inputs_;
  }
  // The mouse events as "type x,y buttons".
  std::vector<std::string> mouse() {
    // An event without a `buttons` field shows as 9, so it cannot pass for one with no button
    // held. Coordinates are dumped as JSON, where a double keeps its fraction: 100.0 and not 100.
    std::vector<std::string> out;
    for (const auto& i : inputs())
      if (i["method"] == "Input.dispatchMouseEvent")
        out.push_back(fmt::format("{} {},{} {}", i["params"]["type"].get<std::string>(), i["params"]["x"].dump(),
                                  i["params"]["y"].dump(), i["params"].value("buttons", 9)));
    return out;
  }

  testing::ViewShell shell_;
  std::mutex mutex_;
  // The half and negative coordinates make the rounding of the reported point visible.
  json lookup_ = {{"selector", "#go"}, {"label", "Go"}, {"tag", "button"}, {"x", 10.5}, {"y", -2.5}, {"editable", false}};
  double scroll_y_ = 0;
  std::vector<json> inputs_, lookups_, overlays_, offsets_;
  // Last, so that its pools end before the pane they answer for.
  app::Dispatcher dispatcher_{std::make_shared<app::AppState>(core::settings_defaults(), std::nullopt), shell_};
  // Built from the shell and the dispatcher, so it has to be declared after both.
  std::shared_ptr<PaneService> pane_ = std::make_shared<PaneService>(PaneService{shell_, dispatcher_});
};

TEST_F(Pane, ClickMovesPressesAndReleasesAtTheTargetAndSaysWhatItHit) {
  const json result = act("click", json{{"text", "Go"}});
  // The reported point is rounded with halves going away from zero, 10.5 to 11 and -2.5 to -3,
  // while the events below carry the exact values.
  EXPECT_EQ(result, (json{{"at", {{"x", 11}, {"y", -3}}}, {"clicked", "button \"Go\""}, {"selector", "#go"}}));
  // The last number is the set of held buttons: 1 while the left one is down, 0 before the press
  // and after the release.
  EXPECT_EQ(mouse(), (std::vector<std::string>{"mouseMoved 10.5,-2.5 0", "mousePressed 10.5,-2.5 1",
                                               "mouseReleased 10.5,-2.5 0"}));
  EXPECT_EQ(inputs()[1]["params"]["button"], "left");
  EXPECT_EQ(inputs()[1]["params"]["clickCount"], 1);
  // The lookup script gets all five keys, with null for those the caller did not give.
  EXPECT_EQ(lookups_.at(0), (json{{"name", nullptr}, {"selector", nullptr}, {"text", "Go"}, {"x", nullptr}, {"y", nullptr}}));
  // the driving event went to the page, the pointer was shown first with no point, then with the click
  EXPECT_EQ(shell_.events("pane-browser-driving"), (std::vector<std::string>{R"({"on":true})"}));
  EXPECT_EQ(overlays_.at(0), (json{{"click", false}, {"point", ""}, {"show", true}}));
  EXPECT_EQ(overlays_.at(1), (json{{"click", true}, {"point", "10.5, -2.5"}, {"show", true}}));
  EXPECT_TRUE(pane_state().overlay_shown.load());
}

TEST_F(Pane, DragMovesInSixStepsAndReleasesAtTheDestination) {
  // One lookup answer serves the whole drag, so a destination given by selector resolves to this
  // same point.
  lookup_ = {{"tag", "div"}, {"label", ""}, {"selector", "#chip"}, {"x", 100}, {"y", 100}};
  EXPECT_EQ(act("drag", json{{"selector", "#chip"}, {"toX", 160}, {"toY", 40}}),
            (json{{"dragged", "div"}, {"to", {{"x", 160}, {"y", 40}}}}));
  // The way is split into sixths: (160 - 100) / 6 = 10 across and (40 - 100) / 6 = -10 down for
  // each step. The button stays held through the moves, which is what makes them a drag.
  EXPECT_EQ(mouse(), (std::vector<std::string>{"mouseMoved 100.0,100.0 0", "mousePressed 100.0,100.0 1",
                                               "mouseMoved 110.0,90.0 1", "mouseMoved 120.0,80.0 1",
                                               "mouseMoved 130.0,70.0 1", "mouseMoved 140.0,60.0 1",
                                               "mouseMoved 150.0,50.0 1", "mouseMoved 160.0,40.0 1",
                                               "mouseReleased 160.0,40.0 0"}));
  // One coordinate alone is no destination.
  EXPECT_EQ(error_of([&] { act("drag", json{{"selector", "#chip"}, {"toX", 1}}); }),
            "browser_drag needs toSelector, or toX and toY");
  // Finding the destination scrolled the page by 30, 250: the press follows the source on screen.
  inputs_.clear();
  // The first is the offset before the destination is looked up, the second the one after. The
  // source moves from 100,100 to 100 - 30 = 70 and 100 - 250 = -150, while the destination, found
  // after the scroll, needs no correction.
  offsets_ = {json{{"x", 0}, {"y", 40}}, json{{"x", 30}, {"y", 290}}};
  EXPECT_EQ(act("drag", json{{"selector", "#chip"}, {"toSelector", "#bin"}}),
            (json{{"dragged", "div"}, {"to", {{"x", 100}, {"y", 100}}}}));
  EXPECT_EQ(mouse().at(1), "mousePressed 70.0,-150.0 1");
  lookup_ = {{"error", "\"#x[\" is not a valid CSS selector"}};
  // The point given beside the bad selector does not rescue the action; the error of the lookup
  // wins.
  EXPECT_EQ(error_of([&] { act("drag", json{{"selector", "#x["}, {"x", 1}, {"y", 2}}); }),
            "\"#x[\" is not a valid CSS selector");
}

TEST_F(Pane, TypeInsertsTheTextWhereAimedAndEnterSubmitsOnlyForTrue) {
  lookup_ = {{"tag", "input[text]"}, {"label", "Your name"}, {"selector", "#name"}, {"x", 5}, {"y", 6}, {"editable", true}};
  // One character over the limit of the report: 61 are shortened to 60 and three dots, whereas the
  // 60 used further down are reported whole.
  const std::string long_text(61, 'n');
  EXPECT_EQ(act("type", json{{"selector", "#name"}, {"text", long_text}, {"submit", true}}),
            (json{{"into", "input[text] \"Your name\""}, {"typed", std::string(60, 'n') + "..."}}));
  auto in = inputs();
  ASSERT_EQ(in.size(), 6u);  // click (3), insert, Enter down and up
  // Shortening concerns the report alone; the page receives all 61 characters.
  EXPECT_EQ(in[3], (json{{"method", "Input.insertText"}, {"params", {{"text", long_text}}}}));
  EXPECT_EQ(in[4]["params"]["key"], "Enter");
  EXPECT_EQ(in[4]["params"]["type"], "rawKeyDown");
  EXPECT_EQ(in[5]["params"]["type"], "keyUp");
  EXPECT_EQ(lookups_.at(0)["text"], nullptr);  // the text never steers the lookup

  inputs_.clear();
  // A point without a selector does not aim the text, so nothing is clicked and the focused
  // element receives it. The text "true" is not the boolean, so no Enter follows.
  EXPECT_EQ(act("type", json{{"text", std::string(60, 'x')}, {"x", 1}, {"y", 1}, {"submit", "true"}}),
            (json{{"into", "the focused element"}, {"typed", std::string(60, 'x')}}));
  ASSERT_EQ(inputs().size(), 1u);  // no click, no Enter
  EXPECT_EQ(error_of([&] { act("type", json{{"text", ""}}); }), "browser_type needs text to type");
}

TEST_F(Pane, KeysGoAsKeyPresses) {
  EXPECT_EQ(act("press", json{{"key", " Enter "}}), (json{{"pressed", "Enter"}}));
  EXPECT_EQ(error_of([&] { act("press", json{{"key", "  "}}); }), "browser_press needs a key such as Enter or ArrowRight");
  struct Case {
    std::string name;
    std::string key, code;
    unsigned vk;
    std::optional<std::string> text;
  };
  // Names are matched without regard to case and come back in their standard spelling. A letter
  // has the code of its capital, 65 for both a and A, but types the character as given. A digit
  // has no `code`, and PageDown keeps its name with a key code of 0. Keys that insert no
  // character, Enter among them, have no text.
  const Case cases[] = {
      {"Enter", "Enter", "Enter", 13, std::nullopt}, {"Space", " ", "Space", 32, " "},
      {"a", "a", "KeyA", 65, "a"},                   {"A", "A", "KeyA", 65, "A"},
      {"1", "1", "", 49, "1"},                       {"PageDown", "PageDown", "PageDown", 0, std::nullopt},
      {"enter", "Enter", "Enter", 13, std::nullopt}, {"ESCAPE", "Escape", "Escape", 27, std::nullopt},
      {"space", " ", "Space", 32, " "},
  };
  for (const auto& c : cases) {
    const KeyEventParams p = key_event_params(c.name);
    EXPECT_EQ(p.base, (json{{"key", c.key}, {"code", c.code}, {"windowsVirtualKeyCode", c.vk},
                            {"nativeVirtualKeyCode", c.vk}}))
        << c.name;
    EXPECT_EQ(p.text, c.text) << c.name;
  }
}

// The pane's side of the page-script table: what the executor hands the read script for each `max`, and
// what it makes of the lookup's answers (the scripts themselves run in a browser in the page tests).
TEST_F(Pane, ReadClampsMaxAndLookupAnswersBecomeTargetsOrErrors) {
  std::vector<std::string> reads;
  // A copy of the fixture's responder, taken before the member is replaced, so that the new one
  // can pass calls on to it.
  const auto respond = shell_.responder;
  shell_.responder = [&](const std::string& label, const std::string& method, const json& params,
                         platform::DevToolsDone& done) {
    if (method == "Runtime.evaluate" && params["expression"].get<std::string>().rfind(std::string("(") + browser_read_script, 0) == 0) {
      // This lock ends with the block, before `respond` takes the same mutex; holding it any
      // longer would deadlock.
      std::lock_guard lock(mutex_);
      reads.push_back(params["expression"]);
    }
    respond(label, method, params, done);
  };
  // `max` is held between 10 and 400: 3 and -7 give 10, and 1000 gives 400. A fraction is cut off,
  // 50.9 to 50, and a missing or non-number value gives 120.
  const std::pair<json, int> cases[] = {{3, 10}, {1000, 400}, {50.9, 50}, {-7, 10}, {nullptr, 120}, {"50", 120}};
  for (const auto& [max, sent] : cases) {
    json args = json::object();
    // Null in the table means that the argument is left out altogether.
    if (!max.is_null()) args["max"] = max;
    act("read", args);
    EXPECT_EQ(reads.back(), page_script_call(browser_read_script, sent)) << max.dump();
  }
  // A bare point that hit nothing is aimed at as it is; an error of the page is the action's error.
  lookup_ = {{"selector", ""}, {"label", ""}, {"tag", "point"}, {"x", -50}, {"y", -50}, {"editable", false}};
  EXPECT_EQ(act("hover", json{{"x", -50}, {"y", -50}}),
            (json{{"at", {{"x", -50}, {"y", -50}}}, {"hovered", "point"}, {"selector", ""}}));
  lookup_ = {{"error", "\"[[\" is not a valid CSS selector"}};
  EXPECT_EQ(error_of([&] { act("click", json{{"selector", "[["}, {"x", 1}, {"y", 2}}); }),
            "\"[[\" is not a valid CSS selector");
  // An answer without coordinates counts as no match, even though it names a selector.
  lookup_ = {{"selector", "#go"}};
  EXPECT_EQ(error_of([&] { act("click", json{{"selector", "#go"}}); }),
            "nothing matched; call browser_read first and click by the selector it lists, or give text or x/y");
}

TEST_F(Pane, HoverOnlyMovesThePointer) {
  EXPECT_EQ(act("hover", json{{"selector", "#go"}}),
            (json{{"at", {{"x", 11}, {"y", -3}}}, {"hovered", "button \"Go\""}, {"selector", "#go"}}));
  const auto in = inputs();
  ASSERT_EQ(in.size(), 1u);
  // The whole event is compared, so a button or a click count added to a plain move would fail
  // here.
  EXPECT_EQ(in[0], (json{{"method", "Input.dispatchMouseEvent"},
                         {"params", {{"type", "mouseMoved"}, {"x", 10.5}, {"y", -2.5}, {"buttons", 0}}}}));
}

// The first input the pane refuses ends the action with its error; nothing after it is sent.
TEST_F(Pane, TheFirstErrorEndsTheSequence) {
  const auto respond = shell_.responder;
  std::string refused;
  shell_.responder = [&](const std::string& label, const std::string& method, const json& params,
                         platform::DevToolsDone& done) {
    // Only the event type named by `refused` fails; the others go to the fixture's responder. The
    // string is captured by reference, so each case below changes what is refused.
    if (method != "Runtime.evaluate" && params.value("type", "") == refused) {
      {
        std::lock_guard lock(mutex_);
        // The refused event is recorded too, so it is the last entry in each expected list.
        inputs_.push_back(json{{"method", method}, {"params", params}});
      }
      platform::DevToolsReply reply;
      reply.failure = platform::DevToolsReply::Failure::CallFailed;
      reply.detail = "the pane refused " + refused;
      done(reply);
      return;
    }
    respond(label, method, params, done);
  };
  // A click or drag refused at the press sends no release, and a refused rawKeyDown is followed by
  // no keyUp. In the last case the text was already inserted when Enter was refused, so it stays
  // in the page.
  const struct {
    const char* action;
    json args;
    const char* refused;
    std::vector<std::string> sent;
  } cases[] = {
      {"click", {{"selector", "#go"}}, "mousePressed", {"mouseMoved", "mousePressed"}},
      {"drag", {{"selector", "#go"}, {"toX", 0}, {"toY", 0}}, "mousePressed", {"mouseMoved", "mousePressed"}},
      {"press", {{"key", "Enter"}}, "rawKeyDown", {"rawKeyDown"}},
      {"type", {{"text", "hi"}, {"submit", true}}, "rawKeyDown", {"insertText", "rawKeyDown"}},
  };
  for (const auto& c : cases) {
    refused = c.refused;
    {
      std::lock_guard lock(mutex_);
      inputs_.clear();
    }
    const std::string error = error_of([&] { act(c.action, c.args); });
    EXPECT_NE(error.find("the pane refused " + refused), std::string::npos) << c.action << ": " << error;
    std::vector<std::string> sent;
    // Text insertion has no `type` in its parameters, so the default value stands for it.
    for (const auto& i : inputs()) sent.push_back(i["params"].value("type", "insertText"));
    EXPECT_EQ(sent, c.sent) << c.action;
  }
}

TEST_F(Pane, ScrollWheelsAtTheCentreAndReportsHowFarThePageMoved) {
  // Without `dy` the wheel turns by 400. The distance is the difference of the offsets before and
  // after: 0 to 400 here, then 400 to 150 for the -250 on the next line.
  EXPECT_EQ(act("scroll", json::object()), (json{{"scrolled", 400}, {"y", 400}}));
  EXPECT_EQ(act("scroll", json{{"dy", -250}, {"x", 3}, {"y", 4}}), (json{{"scrolled", -250}, {"y", 150}}));
  const auto in = inputs();
  // With no point given the wheel is sent at 400,300; the second scroll uses the point it was
  // given.
  EXPECT_EQ(in[0]["params"], (json{{"type", "mouseWheel"}, {"x", 400}, {"y", 300}, {"deltaX", 0}, {"deltaY", 400}}));
  EXPECT_EQ(in[1]["params"]["x"], 3);
}

TEST_F(Pane, TheUsersPaneRefusesActingButStillReads) {
  pane_state().paused.store(true);
  // Reading and asking for the current page send no input, so they are allowed while the user has
  // the pane. The `true` is the responder's stock answer.
  EXPECT_EQ(act("read", json{{"max", 3}}), true);
  EXPECT_EQ(act("current", json::object()), true);
  const std::string refused = error_of([&] { act("scroll", json::object()); });
  EXPECT_EQ(refused.rfind("the user is using the browser pane right now, so that action was not sent.", 0), 0u);
  EXPECT_TRUE(inputs().empty());
  // The refusal comes before the driving event, so the page is not told that the pane is being
  // driven.
  EXPECT_TRUE(shell_.events("pane-browser-driving").empty());
  pane_state().paused.store(false);
  EXPECT_EQ(error_of([&] { act("screenshot", json::object()); }), "the browser pane cannot \"screenshot\"");
  // The unknown action still announced driving before it was refused: it was no longer paused, and
  // the name is checked later.
  EXPECT_EQ(shell_.events("pane-browser-driving").size(), 1u);
  // Without an open pane even reading is refused.
  pane_state().active.store(false);
  EXPECT_EQ(error_of([&] { act("read", json::object()); }), "no remote page is open in the browser pane");
}

TEST_F(Pane, ActionsOtherThanOpenGoToThePaneWhileItIsShown) {
  tools::ToolContext context;
  context.shell = &shell_;
  context.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(run_computer_use(context, "current", json::object()), true);
  // No request event was sent, so the answer came through the pane's DevTools and not from the
  // page bridge.
  EXPECT_EQ(shell_.events("browser-request").size(), 0u);
}

// Whether a thread of this process carries `name`.
bool thread_named(const std::string& name) {
  std::error_code ec;
  // The kernel ends comm with a newline and cuts thread names to 15 characters, which
  // "input-watch-log" fills exactly; a longer name would never match.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec))
    if (testing::slurp(task.path() / "comm") == name + "\n") return true;
  return false;
}

std::size_t thread_count() {
  std::error_code ec;
  std::size_t n = 0;
  // Each entry of this folder is one thread of the process, so counting the entries counts the
  // threads.
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); it != std::filesystem::directory_iterator(); ++it) ++n;
  return n;
}

// The log thread runs only while the start-up log is on; it then names itself.
TEST_F(Pane, TheInputWatchLogsOnlyWhileLoggingIsOn) {
  ::unsetenv("TESSA_STARTUP_LOG");
  // Counted after the fixture is set up, because the threads of its dispatcher are already among
  // them.
  const std::size_t before = thread_count();
  start_input_watch_log();
  EXPECT_EQ(thread_count(), before);
  EXPECT_FALSE(thread_named("input-watch-log"));
  testing::ScopedEnv log("TESSA_STARTUP_LOG", "1");
  start_input_watch_log();
  // The thread names itself after it has started, so the name may appear a little later than the
  // call returns.
  EXPECT_TRUE(testing::wait_until([] { return thread_named("input-watch-log"); }, std::chrono::seconds(5),
                                  std::chrono::milliseconds(10)));
}

TEST_F(Pane, TheUsersFirstInputClaimsTheTakeoverOnce) {
  // The claim counters are shared by the process and not reset, so the test looks at how far they
  // grow.
  const auto before = pane_state().key_claims.load() + pane_state().mouse_claims.load();
  platform::UserInput key{platform::UserInput::Kind::Key, 'a', true, false};
  // A key claims the pane only when the pane has the focus.
  pane_user_input(pane_, key);  // focus in the chat, not in the pane
  EXPECT_FALSE(pane_state().paused.load());
  // In design mode a click picks an element, so it must not take the pane from the model.
  pane_state().design.store(true);
  pane_user_input(pane_, platform::UserInput{platform::UserInput::Kind::Button, 0, true, true});
  EXPECT_FALSE(pane_state().paused.load());  // a design pick
  pane_state().design.store(false);
  key.view_focused = true;
  pane_user_input(pane_, key);
  // The pane is already claimed by the key, so this scroll adds nothing to the counters.
  pane_user_input(pane_, platform::UserInput{platform::UserInput::Kind::Scroll, 0, true, true});
  EXPECT_TRUE(pane_state().paused.load());
  EXPECT_EQ(pane_state().key_claims.load() + pane_state().mouse_claims.load(), before + 1);
  // The takeover event arrives from another thread, so it has to be waited for.
  ASSERT_TRUE(testing::wait_until([&] { return !shell_.events("pane-browser-takeover").empty(); },
                                  std::chrono::seconds(5)));
  EXPECT_EQ(shell_.events("pane-browser-takeover"), (std::vector<std::string>{"null"}));
  {
    std::lock_guard lock(mutex_);
    // The pointer overlay is hidden by the time the takeover event is seen; this check, made
    // without a wait of its own, depends on that order.
    EXPECT_EQ(overlays_.back(), (json{{"show", false}}));
  }
  // The page gives control back (paused false): the next input claims again.
  pane_state().paused.store(false);
  // A mouse button claims the pane without keyboard focus in it, unlike a key.
  pane_user_input(pane_, platform::UserInput{platform::UserInput::Kind::Button, 0, true, false});
  EXPECT_TRUE(pane_state().paused.load());
  EXPECT_EQ(pane_state().key_claims.load() + pane_state().mouse_claims.load(), before + 2);
  EXPECT_TRUE(testing::wait_until([&] { return shell_.events("pane-browser-takeover").size() == 2; },
                                  std::chrono::seconds(5)));
}

// The diagnostics name the keys that type nothing; what the user types stays out of the log.
TEST_F(Pane, TheKeyLogNeverShowsTypedCharacters) {
  testing::ScopedEnv log("TESSA_STARTUP_LOG", "1");
  // With the pane already paused these keys claim nothing, so only their logging is exercised.
  pane_state().paused.store(true);  // no takeover here
  ::testing::internal::CaptureStderr();
  for (unsigned keyval : {0x70u, 0xe9u, 0x1000416u, 0xffb7u, 0xff0du, 0xff52u})
    pane_user_input(pane_, platform::UserInput{platform::UserInput::Kind::Key, keyval, true, true});
  const std::string log_text = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> keys;
  // Takes the text between "vk=" and the next space: in "vk=char x" the space is at 7, which
  // leaves 7 - 0 - 3 = 4 characters.
  for (std::size_t at = log_text.find("vk="); at != std::string::npos; at = log_text.find("vk=", at + 1))
    keys.push_back(log_text.substr(at + 3, log_text.find(' ', at) - at - 3));
  // The first four keys are masked as "char" and the last two are logged by value, in the order in
  // which they were sent.
  EXPECT_EQ(keys, (std::vector<std::string>{"char", "char", "char", "char", "0xff0d", "0xff52"}));
}

TEST(OverlayPoint, ShortestFormWithoutExponent) {
  // Whole numbers are written without a fraction, 100 and not 100.0. Very small and very large
  // values are written out in digits, where ordinary shortest formatting would switch to an
  // exponent.
  EXPECT_EQ(overlay_point(100, 40), "100, 40");
  EXPECT_EQ(overlay_point(10.25, -3.5), "10.25, -3.5");
  EXPECT_EQ(overlay_point(1e-7, 1e21), "0.0000001, 1000000000000000000000");
}

}  // namespace
}  // namespace tessa::browser
