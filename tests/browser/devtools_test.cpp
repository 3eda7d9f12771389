// The pane's DevTools bridge on the core side: reading "Runtime.evaluate" replies, the failure texts of
// one exchange, and the waits (a dropped call, a reply after the deadline).
#include "browser/devtools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixtures/view_shell.h"

namespace tessa::browser {
namespace {

using platform::DevToolsReply;
using Failure = DevToolsReply::Failure;

// Turns a thrown exception into text that can be compared. The fixed text for a call that does not
// throw matches no expected message, so a missing failure shows up as a mismatch.
std::string failure_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// A reply without a usable "result", or one that is not an object at all, reads as null and not as
// an error.
TEST(EvalReply, ValuesAndNulls) {
  const struct {
    const char* reply;
    const char* value;
  } cases[] = {
      {R"({"result":{"type":"number","value":2}})", "2"},
      {R"({"result":{"type":"string","value":"x"}})", R"("x")"},
      {R"({"result":{"type":"object","value":[1,{"a":false}]}})", R"([1,{"a":false}])"},
      {R"({"result":{"type":"boolean","value":false}})", "false"},
      {R"({"result":{"type":"object","value":null}})", "null"},
      {R"({"result":{"type":"undefined"}})", "null"},  // undefined has no value
      {R"({})", "null"},
      {R"([1,2])", "null"},
      {R"({"result":"not an object"})", "null"},
  };
  // Comparing the dumped text keeps the string "x", written with its quotes, distinct from other
  // kinds of value.
  for (const auto& c : cases) EXPECT_EQ(eval_reply_value(json::parse(c.reply)).dump(), c.value) << c.reply;
}

// The message is the exception's description if that is a string, then the "text" field, then a
// fixed sentence. A description of 7 is passed over, and with no text beside it the fixed sentence
// is used.
TEST(EvalReply, ExceptionDetailsChooseTheirMessage) {
  // One row needs the R"j( delimiter because its text contains )" which would end a plain raw
  // string early.
  const struct {
    const char* reply;
    const char* message;
  } cases[] = {
      {R"({"exceptionDetails":{"text":"Uncaught","exception":{"description":"Error: boom"}}})", "Error: boom"},
      {R"j({"exceptionDetails":{"text":"Uncaught (in promise)","exception":{"type":"string"}}})j",
       "Uncaught (in promise)"},
      {R"({"exceptionDetails":{"exception":{"description":7}}})", "the page rejected the script"},
      {R"({"exceptionDetails":{}})", "the page rejected the script"},
      {R"({"exceptionDetails":"odd"})", "the page rejected the script"},
      // a reply with both is a failure: "result" is not looked at
      {R"({"result":{"value":1},"exceptionDetails":{"text":"bad"}})", "bad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_text([&] { eval_reply_value(json::parse(c.reply)); }), c.message) << c.reply;
  }
}

TEST(PageScriptCall, WrapsTheScriptAndItsCompactArgument) {
  // The parentheses around the script let an arrow function be called directly with the argument.
  // The argument's keys come out sorted, b before x, although x was given first.
  EXPECT_EQ(page_script_call("(a) => a.x", json{{"x", 1}, {"b", "q"}}), R"(((a) => a.x)({"b":"q","x":1}))");
}

class Exchange : public ::testing::Test {
 protected:
  testing::ViewShell shell;
  // Adds the view directly, without the open command: the exchange needs only a view with this
  // label.
  void open_pane() { shell.add_child_view({.label = kPaneLabel, .url = "about:blank"}); }
};

TEST_F(Exchange, WithoutAPaneFailsAtOnceWithoutACall) {
  EXPECT_EQ(failure_text([&] { pane_eval(shell, "1+1"); }), "the browser pane is not open");
  // The missing pane is noticed before anything is sent, so no DevTools method is recorded.
  EXPECT_TRUE(shell.devtools_methods().empty());
}

TEST_F(Exchange, SendsTheEvaluationAndReturnsItsValue) {
  open_pane();
  json seen;
  shell.responder = [&](const std::string& label, const std::string& method, const json& params,
                        platform::DevToolsDone& done) {
    seen = {{"label", label}, {"method", method}, {"params", params}};
    done({Failure::None, {{"result", {{"type", "number"}, {"value", 2}}}}, {}});
  };
  EXPECT_EQ(pane_eval(shell, "1+1"), 2);
  // awaitPromise makes the page settle a promise before it replies, and returnByValue makes it
  // send the value itself instead of a handle to an object.
  EXPECT_EQ(seen.dump(), R"({"label":"pane-browser","method":"Runtime.evaluate",)"
                         R"("params":{"awaitPromise":true,"expression":"1+1","returnByValue":true}})");
}

TEST_F(Exchange, FailureKindsGetThePaneTexts) {
  open_pane();
  // Each kind selects the beginning of the message, and the cause reported by the shell is added
  // after the colon.
  const struct {
    Failure kind;
    const char* text;
  } cases[] = {
      {Failure::NotReady, "the browser pane is not ready yet: gone"},
      {Failure::CallFailed, "the browser pane call failed: gone"},
      {Failure::Unreadable, "the browser pane's reply was unreadable: gone"},
  };
  for (const auto& c : cases) {
    shell.responder = [&](const std::string&, const std::string&, const json&, platform::DevToolsDone& done) {
      done({c.kind, nullptr, "gone"});
    };
    EXPECT_EQ(failure_text([&] { pane_cdp_call(shell, "Input.insertText", json::object(), 15); }), c.text);
  }
  // Here the shell fails the request itself, so the text differs from that of a call that was
  // answered with a failure.
  shell.fail_with = "the loop has ended";
  EXPECT_EQ(failure_text([&] { pane_cdp_call(shell, "Input.insertText", json::object(), 15); }),
            "could not reach the browser pane: the loop has ended");
}

TEST_F(Exchange, ACallDroppedUnansweredEndsAtOnce) {
  open_pane();
  // Returns without calling done or keeping a copy of it. Dropping the callback has to end the
  // wait.
  shell.responder = [](const std::string&, const std::string&, const json&, platform::DevToolsDone&) {};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_text([&] { pane_cdp_call(shell, "Runtime.evaluate", json::object(), 15); }),
            "the browser pane did not answer in time");
  // The call allows 15 seconds, so finishing in under 5 proves that the wait did not run to its
  // deadline, although the message is the same as for a time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(Exchange, AReplyAfterTheDeadlineIsDroppedAndAHugeTimeOutStillWaits) {
  open_pane();
  std::vector<std::thread> late;
  shell.responder = [&](const std::string&, const std::string&, const json& params, platform::DevToolsDone& done) {
    // The reply comes from another thread after the responder has returned, so done and the delay
    // are captured by value.
    late.emplace_back([done, delay = params.value("delay_ms", 0)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      done({Failure::None, {{"ok", true}}, {}});
    });
  };
  // The reply takes 1500 ms against a deadline of 1 second: the call fails first, and the reply
  // arrives about half a second later, when nobody waits for it any more.
  EXPECT_EQ(failure_text([&] {
              pane_cdp_call(shell, "Page.captureScreenshot", {{"delay_ms", 1500}}, 1);
            }),
            "the browser pane did not answer in time");
  // A deadline past the clock's end means no deadline at all.
  EXPECT_EQ(pane_cdp_call(shell, "Page.captureScreenshot", {{"delay_ms", 10}}, UINT64_MAX), json({{"ok", true}}));
  // The late reply has to be finished before the test ends, and destroying a std::thread that was
  // not joined would terminate the program.
  for (auto& t : late) t.join();
}

}  // namespace
}  // namespace tessa::browser
