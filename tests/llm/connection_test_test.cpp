/*
 * Exercises the connection test by two routes: the "test_connection" command through the
 * dispatcher, which shows what the page receives, and run_connection_test directly, where a hook
 * records the retry delays. Both read the same application state, whose base URL points at the
 * fake server. Replies are queued before the calls that use them, and the request count runs on
 * through a test, so later checks build on earlier ones.
 */
#include "llm/connection_test.h"

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "llm/commands.h"
#include "platform/headless_shell.h"
#include "support.h"

namespace tessa::llm {
namespace {

using testing::FakeProvider;
using testing::FakeResponse;
namespace fake = testing::fake;
using namespace std::chrono_literals;

// Member order matters: the state's initialiser asks the server for its URL, and the dispatcher
// takes the state and the shell, so each must be declared after what it uses.
struct ConnectionTest : ::testing::Test {
  FakeProvider server;
  std::shared_ptr<core::AppState> state = [this] {
    core::Settings s = core::settings_defaults();
    s.provider = "openai";
    s.model = "settings-model";
    s.baseUrl = server.base_url() + "/v1";
    s.reasoningEffort = "high";
    auto st = std::make_shared<core::AppState>(s, std::nullopt);
    st->set_runtime_key("openai", "sk-session");
    return st;
  }();
  platform::HeadlessShell shell;
  app::Dispatcher dispatcher{state, shell};
  std::vector<std::chrono::milliseconds> waits;

  ConnectionTest() { register_llm_commands(dispatcher); }

  // The first value tells success; the second is then the answer, or else the error message.
  std::pair<bool, ordered_json> call(json args) { return dispatcher.call("test_connection", std::move(args)); }
  std::string run(std::optional<std::string> model = std::nullopt) {
    // The hook notes each delay instead of sleeping, so retries cost the test no time.
    return run_connection_test(*state, model, [this](std::chrono::milliseconds w) { waits.push_back(w); });
  }
};

TEST_F(ConnectionTest, AnswersTheTrimmedBeginningOfTheReply) {
  std::string five_hundred(500, 'x');
  std::string wide;
  // Each character takes three bytes, 600 in all, and the full text is expected back: the limit of
  // 200 counts characters, not bytes.
  for (int i = 0; i < 200; ++i) wide += "\xE2\x82\xAC";
  server.push(fake::openai_stream({fake::openai_text(" ready\n")}));
  server.push(fake::openai_stream({fake::openai_text(five_hundred)}));
  server.push(fake::openai_stream({fake::openai_text(wide)}));
  server.push(fake::openai_stream({fake::openai_tool(0, "c", "done", "{}")}));

  EXPECT_EQ(call({{"model", nullptr}}), std::make_pair(true, ordered_json("ready")));
  EXPECT_EQ(call(json::object()), std::make_pair(true, ordered_json(std::string(200, 'x'))));
  // An empty model name is sent as it stands; null, in the first call, falls back to the model in
  // the settings.
  EXPECT_EQ(call({{"model", ""}}), std::make_pair(true, ordered_json(wide)));
  EXPECT_EQ(call({{"model", "other"}}), std::make_pair(true, ordered_json("")));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  const json body = requests[0].json_body();
  EXPECT_EQ(body["model"], "settings-model");
  EXPECT_EQ(body["messages"], json::parse(R"([{"content":"Reply with the single word: ready","role":"user"}])"));
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_FALSE(body.contains("reasoning_effort"));  // "low" is not sent to this model
  EXPECT_EQ(requests[0].header("authorization"), std::optional<std::string>("Bearer sk-session"));
  EXPECT_EQ(requests[2].json_body()["model"], "");
  EXPECT_EQ(requests[3].json_body()["model"], "other");
}

TEST_F(ConnectionTest, FailuresAndRetries) {
  // Three retryable failures: three requests, then the third one's message.
  server.push(FakeResponse::text_body(503, "one"));
  server.push(FakeResponse::text_body(500, "two"));
  server.push(FakeResponse::text_body(502, "three"));
  try {
    run();
    ADD_FAILURE() << "no error";
  } catch (const Transient& t) {
    EXPECT_STREQ(t.what(), "OpenAI returned 502: three");
  }
  EXPECT_EQ(server.request_count(), 3u);
  ASSERT_EQ(waits.size(), 2u);
  // The first delay is 800 ms and the second twice that, each with up to 249 ms added, hence the
  // upper bounds 1049 and 1849.
  EXPECT_GE(waits[0], 800ms);
  EXPECT_LE(waits[0], 1049ms);
  EXPECT_GE(waits[1], 1600ms);
  EXPECT_LE(waits[1], 1849ms);

  // A final failure: one request, no wait; the page sees the message alone.
  waits.clear();
  server.push(FakeResponse::json_body(401, fake::openai_error_body("bad key", "auth")));
  // The count goes from 3 to 4 below, which proves that a 401 is not tried again.
  EXPECT_EQ(call({{"model", "m"}}), std::make_pair(false, ordered_json("OpenAI returned 401: bad key")));
  EXPECT_EQ(server.request_count(), 4u);

  // A retry hint is honoured up to 30 seconds.
  server.push(FakeResponse::text_body(429, "busy", {{"Retry-After", "120"}}));
  server.push(fake::openai_stream({fake::openai_text("ready")}));
  EXPECT_EQ(run(), "ready");
  // The hint of 120 seconds is cut to exactly 30, with nothing added. The equality relies on the
  // list having been cleared above.
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{30s});
}

TEST_F(ConnectionTest, ArgumentAndConfigurationErrors) {
  EXPECT_EQ(call({{"model", 5}}),
            std::make_pair(false, ordered_json("invalid args `model` for command `test_connection`: invalid type: "
                                               "integer `5`, expected a string")));
  core::Settings s = state->settings();
  s.provider = "nobody";
  state->set_settings(s);
  // With a key stored under this name too, a missing key cannot be the cause of the error.
  state->set_runtime_key("nobody", "k");
  EXPECT_EQ(call(json::object()), std::make_pair(false, ordered_json("unknown provider 'nobody'")));
  s.provider = "openai";
  s.baseUrl = "not a url";
  state->set_settings(s);
  EXPECT_EQ(call(json::object()), std::make_pair(false, ordered_json("provider request could not be sent")));
  // All three errors arise before anything reaches the server.
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace tessa::llm
