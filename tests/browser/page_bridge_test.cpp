/*
 * Tests the exchange in which a request goes to the page as an event with its own id and the
 * calling thread waits until an answer with that id, a stop or a time limit ends the wait. An
 * answer is then parsed into a result or a thrown error. A PageDouble plays the page, either
 * replying through a function of the test or staying silent so that the test can answer by hand
 * through the registered command. The count of pending requests is checked after the different
 * endings, since an entry left behind would outlive its caller.
 */
#include "browser/page_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "browser/computer_use.h"
#include "browser/page_double.h"
#include "fixtures/error_text.h"
#include "fixtures/wait.h"

namespace tessa::browser {
namespace {

using testing::error_of;
using testing::PageAnswer;
using testing::PageDouble;

core::CancelFlag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

// A null shell stands for running without the app window.
tools::ToolContext context_with(platform::Shell* shell) {
  tools::ToolContext context;
  context.shell = shell;
  context.cancel_flag = new_flag();
  return context;
}

TEST(PageBridge, RequestCarriesActionArgsAndANewIdAndGetsThePagesResult) {
  PageDouble page([](const std::string& action, const json& args) -> std::optional<PageAnswer> {
    return PageAnswer{true, json{{"action", action}, {"echo", args}}, nullptr};
  });
  const json args = {{"selector", "#go"}, {"x", 3}};
  const json first = parse_browser_answer(browser_request(page, "click", args, new_flag(), 5));
  const json second = parse_browser_answer(browser_request(page, "open", json{{"path", "a.html"}}, new_flag(), 5));
  EXPECT_EQ(first, (json{{"action", "click"}, {"echo", args}}));
  EXPECT_EQ(second["action"], "open");
  const auto requests = page.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["args"], args);
  // "browser-" is 8 characters long, so "browser-12" gives 12.
  const auto number = [](const json& r) { return std::stoull(r["id"].get<std::string>().substr(8)); };
  EXPECT_EQ(requests[0]["id"].get<std::string>().rfind("browser-", 0), 0u);
  // Ids count up by one per request, which holds here because nothing else sends a request between
  // the two.
  EXPECT_EQ(number(requests[1]), number(requests[0]) + 1);
  EXPECT_EQ(pending_browser_requests(), 0u);
}

TEST(PageBridge, AnswersBecomeResultsOrTheirErrors) {
  struct Case {
    json answer;
    std::string outcome;  // the result as JSON, or the error text
  };
  // Only the boolean true counts as success; the text "true" does not. A missing result becomes
  // null. An error text is passed on as it is, even when empty, while a missing or non-text error
  // gives the general message, as does an answer that is not an object.
  const Case cases[] = {
      {{{"ok", true}, {"result", {{"typed", "hi"}}}}, R"({"typed":"hi"})"},
      {{{"ok", true}, {"result", nullptr}}, "null"},
      {{{"ok", true}}, "null"},
      {{{"ok", false}, {"error", "Error: the browser pane cannot \"hover\""}}, "Error: the browser pane cannot \"hover\""},
      {{{"ok", false}, {"error", ""}}, ""},
      {{{"ok", false}}, "the browser action failed"},
      {{{"ok", "true"}, {"result", 1}}, "the browser action failed"},
      {{{"error", 5}}, "the browser action failed"},
      {json("ok"), "the browser action failed"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = parse_browser_answer(c.answer).dump();
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.outcome) << c.answer.dump();
  }
}

// The command as the page calls it: decoded arguments, null answer, late and unknown ids ignored.
class BrowserResultCommand : public ::testing::Test, core::CommandRegistry {
 protected:
  void SetUp() override { register_browser_result_command(*this); }
  void add(const std::string& name, core::Runs runs, core::CommandFn fn) override {
    // The command is expected to be registered as synchronous.
    EXPECT_EQ(runs, core::Runs::Sync);
    commands_[name] = std::move(fn);
  }
  ordered_json call(json args) { return commands_.at("browser_result")(core::Args("browser_result", args), {}); }
  std::map<std::string, core::CommandFn> commands_;
};

TEST_F(BrowserResultCommand, DeliversOnceAndIgnoresUnknownIds) {
  PageDouble page;  // answers nothing by itself
  std::string outcome;
  // The request blocks until it is answered, so it runs on its own thread while the test plays the
  // page.
  std::thread waiter([&] {
    outcome = error_of([&] { parse_browser_answer(browser_request(page, "read", json::object(), new_flag(), 5)); });
  });
  // The id is known only once the request has been recorded.
  ASSERT_TRUE(testing::wait_until([&] { return !page.requests().empty(); }, std::chrono::seconds(5)));
  const std::string id = page.requests()[0]["id"];
  EXPECT_EQ(call({{"id", "browser-999999999"}, {"ok", true}}), nullptr);
  // The null error leads to the general message, and the result is ignored because `ok` is false.
  EXPECT_EQ(call({{"id", id}, {"ok", false}, {"error", nullptr}, {"result", {{"x", 1}}}}), nullptr);
  EXPECT_EQ(call({{"id", id}, {"ok", true}, {"result", 1}}), nullptr);  // answered before: dropped
  // `outcome` is written by the other thread without a lock, so it may be read only after the
  // join.
  waiter.join();
  EXPECT_EQ(outcome, "the browser action failed");
  EXPECT_EQ(pending_browser_requests(), 0u);
  EXPECT_EQ(error_of([&] { call({{"ok", true}}); }),
            "invalid args `id` for command `browser_result`: command browser_result missing required key id");
}

TEST(PageBridge, StopAndTimeOutEndTheWaitAndLeaveNothingPending) {
  PageDouble page;
  auto flag = new_flag();
  // The flag is a shared pointer captured by value, so the thread keeps it alive.
  std::thread stopper([flag] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    flag->store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of([&] { browser_request(page, "read", json::object(), flag, 30); }), "cancelled");
  stopper.join();
  // The limit was 30 seconds, so ending within one shows that the flag, raised after 200 ms, ended
  // the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(pending_browser_requests(), 0u);

  EXPECT_EQ(error_of([&] { browser_request(page, "read", json::object(), new_flag(), 1); }),
            "the browser window did not answer within 1s");
  EXPECT_EQ(pending_browser_requests(), 0u);
  // A late answer for a request that gave up is dropped without harm.
  deliver_browser_answer(page.requests().back()["id"], true, 1, nullptr);
}

TEST(ComputerUse, NeedsTheWindowAndARunningRunThenAsksThePage) {
  EXPECT_EQ(error_of([] { run_computer_use(context_with(nullptr), "read", json::object()); }),
            "computer use needs the app window");
  PageDouble page([](const std::string& action, const json&) -> std::optional<PageAnswer> {
    if (action == "hover") return PageAnswer{false, nullptr, "Error: the browser pane cannot \"hover\""};
    return PageAnswer{true, json{{"kind", "website"}, {"url", "http://127.0.0.1/"}, {"path", ""}}, nullptr};
  });
  auto context = context_with(&page);
  const json args = {{"url", " http://127.0.0.1/ "}};
  EXPECT_EQ(run_computer_use(context, "open", args)["kind"], "website");
  // The blanks around the url are still there: arguments reach the page unchanged.
  EXPECT_EQ(page.requests().back()["args"], args);
  EXPECT_EQ(error_of([&] { run_computer_use(context, "hover", json{{"text", "Go"}}); }),
            "Error: the browser pane cannot \"hover\"");
  context.cancel_flag->store(true);
  EXPECT_EQ(error_of([&] { run_computer_use(context, "read", json::object()); }), "cancelled");
  // "open" and "hover" were sent; the read after the stop never reached the page.
  EXPECT_EQ(page.requests().size(), 2u);
}

}  // namespace
}  // namespace tessa::browser
