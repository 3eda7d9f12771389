// How the page's calls are routed: shell operations against the grants, the program's commands to the
// dispatcher.
#include "app/page_calls.h"

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "platform/headless_shell.h"

namespace tessa::app {
namespace {

// One reply as the callback delivered it. The count goes up on each run of the callback, so a call
// answered twice shows as 2.
struct Answer {
  bool ok = false;
  ordered_json value;
  int count = 0;
};

class PageCalls : public ::testing::Test {
 protected:
  // Members are built in declaration order, so shell_ and state_ must stay declared above
  // dispatcher_, which takes both. The actions only append to log_, so an exit or restart call
  // leaves the test process running.
  PageCalls() : state_(std::make_shared<core::AppState>(core::Settings{}, std::nullopt)), dispatcher_(state_, shell_) {
    dispatcher_.add("echo", core::Runs::Sync,
                    [](const core::Args&, const core::CommandContext&) { return ordered_json("echoed"); });
    actions_.show_window = [this] { log_ += "show;"; };
    actions_.focus_window = [this] { log_ += "focus;"; };
    actions_.exit_process = [this](int code) { log_ += "exit " + std::to_string(code) + ";"; };
    actions_.restart_process = [this] { log_ += "restart;"; };
  }

  Answer call(const std::string& cmd, json args = json::object()) {
    // The callback shares ownership of both objects, so an answer that arrives after the wait
    // below has timed out still writes to live memory.
    auto answer = std::make_shared<Answer>();
    auto done = std::make_shared<std::promise<void>>();
    route_page_call(cmd, std::move(args), &dispatcher_, actions_, [answer, done](bool ok, const ordered_json& v) {
      answer->ok = ok;
      answer->value = v;
      // Setting a promise twice throws, so only the first answer sets it and a later one just
      // raises the count.
      if (++answer->count == 1) done->set_value();
    });
    EXPECT_EQ(done->get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready) << cmd;
    return *answer;
  }

  platform::HeadlessShell shell_;
  std::shared_ptr<core::AppState> state_;
  Dispatcher dispatcher_;
  ShellActions actions_;
  std::string log_;
};

TEST_F(PageCalls, AnswersEachCallOnceWithTheRightTextAndEffect) {
  struct Case {
    std::string cmd;
    json args;
    bool ok;
    ordered_json value;
    std::string effect;
  };
  // Two refusals are told apart: plugin:updater|check is granted but has no command behind it
  // here, hence "not found", while an ungranted operation is "not allowed by ACL". Rows with {}
  // pass a null json, not the empty object that call() defaults to.
  const Case cases[] = {
      {"plugin:app|version", {}, true, "0.1.21", ""},
      {"plugin:window|show", {}, true, nullptr, "show;"},
      {"plugin:window|set_focus", {}, true, nullptr, "focus;"},
      {"plugin:event|listen", {{"event", "agent-event"}}, true, nullptr, ""},
      {"plugin:process|exit", {{"code", 3}}, true, nullptr, "exit 3;"},
      {"plugin:process|restart", {}, true, nullptr, "restart;"},
      {"plugin:window|close", {}, false, "Command plugin:window|close not allowed by ACL", ""},
      {"plugin:window|hide", {}, false, "Command plugin:window|hide not allowed by ACL", ""},
      {"plugin:updater|check", {}, false, "Command plugin:updater|check not found", ""},
      {"echo", {}, true, "echoed", ""},
      {"no_such_command", {}, false, "Command no_such_command not found", ""},
  };
  for (const auto& c : cases) {
    // The rows share one log_, so without this an earlier row's effect would be compared with the
    // next row's.
    log_.clear();
    const auto answer = call(c.cmd, c.args);
    EXPECT_EQ(answer.count, 1) << c.cmd;
    EXPECT_EQ(answer.ok, c.ok) << c.cmd;
    EXPECT_EQ(answer.value, c.value) << c.cmd;
    EXPECT_EQ(log_, c.effect) << c.cmd;
  }
}

TEST_F(PageCalls, GrantedOperationOfAnotherSubsystemRunsItsRegisteredCommand) {
  dispatcher_.add("plugin:updater|check", core::Runs::Async,
                  [](const core::Args&, const core::CommandContext&) { return ordered_json(nullptr); });
  // Registered so that a wrongly routed call would leave "closed;" in log_. The empty log at the
  // end shows the refusal comes without running the command.
  dispatcher_.add("plugin:window|close", core::Runs::Sync, [this](const core::Args&, const core::CommandContext&) {
    log_ += "closed;";
    return ordered_json(nullptr);
  });
  EXPECT_TRUE(call("plugin:updater|check").ok);
  // A command registered under an ungranted key is still refused.
  EXPECT_FALSE(call("plugin:window|close").ok);
  EXPECT_EQ(log_, "");
}

}  // namespace
}  // namespace tessa::app
