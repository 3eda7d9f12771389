// How every kind of failure reaches the caller, for the three protocols: message, whether it is
// worth retrying, the retry hint, and never the key.
#include <gtest/gtest.h>

#include <thread>

#include "llm/anthropic.h"
#include "llm/gemini.h"
#include "llm/openai.h"
#include "support.h"

namespace tessa::llm {
namespace {

using testing::FakeProvider;
using testing::FakeResponse;
namespace fake = testing::fake;
using test::outcome_of;
using namespace std::chrono_literals;

// Distinctive enough to be searched for in error messages, which is how the tests prove that the
// key does not leak.
constexpr const char* kKey = "sk-SECRET-4242";

enum class Protocol { OpenAi, Anthropic, Gemini };

// Builds a client of the given protocol that talks to base. Gemini takes the address as a separate
// constructor argument, so base is passed twice there. The final return is reached only for a
// value outside the enum.
std::unique_ptr<ChatProvider> client_for(Protocol p, const std::string& base, std::string key = kKey) {
  ProviderConfig config{"", "model-x", "low", base, key, 100};
  switch (p) {
    case Protocol::OpenAi:
      config.provider = "openai";
      return std::make_unique<OpenAiClient>(config);
    case Protocol::Anthropic:
      config.provider = "anthropic";
      return std::make_unique<AnthropicClient>(config);
    case Protocol::Gemini:
      config.provider = "gemini";
      return std::make_unique<GeminiClient>(config, base);
  }
  return nullptr;
}

// One scripted reply and the failure the caller must see. The defaults stand for the common case,
// a failure with no retry hint on an account that is not exhausted.
struct FailureCase {
  const char* name;
  Protocol protocol;
  FakeResponse response;
  bool transient;
  // Compared in full, with two exceptions: an ending of ": " makes it a prefix that must be
  // followed by some cause, and an empty string skips the comparison.
  std::string message;
  std::optional<std::uint64_t> retry_after = std::nullopt;
  bool exhausted = false;
};

// Runs one chat call per table row against a single scripted server and compares the resulting
// error field by field.
TEST(ProviderFailures, HttpStatusesAndBrokenReplies) {
  using P = Protocol;
  // Both bodies go out with status 429 and both failures are transient. Only the
  // insufficient_quota code marks the account as exhausted, so the pair shows that the status
  // alone does not decide it.
  const auto busy = fake::openai_error_body("Rate limit reached for requests", "requests");
  const auto quota = fake::openai_error_body("You exceeded your current quota", "insufficient_quota", "insufficient_quota");
  FakeResponse reset_before_text = fake::openai_stream({fake::openai_text("never seen")});
  // Ten bytes end inside the first event line, so no text has been received when the connection
  // breaks and the call may be repeated.
  reset_before_text.reset_after = 10;
  FakeResponse reset_after_text = fake::openai_stream({fake::openai_text("seen"), fake::openai_text("lost")});
  // The whole first event plus five bytes of the second: "seen" has been received and "lost" has
  // not. From then on the same reset is final.
  reset_after_text.reset_after = fake::sse_line(fake::openai_text("seen")).size() + 5;
  FakeResponse anthropic_cut = fake::anthropic_reply(json::array({{{"type", "text"}, {"text", "abc"}}}));
  // Cuts the JSON document short, so the reply cannot be parsed although its status was fine.
  anthropic_cut.reset_after = 20;

  // Exhausted accounts are reported as transient too, so a caller has to look at both flags. An
  // error event inside a stream is final, even though its message says "overloaded". A 200 reply
  // that is not JSON counts as cut off and is transient.
  const FailureCase cases[] = {
      {"openai 429 with hint", P::OpenAi, FakeResponse::json_body(429, busy, {{"Retry-After", "7"}}), true,
       "OpenAI is busy (429): Rate limit reached for requests", 7},
      {"openai quota", P::OpenAi, FakeResponse::json_body(429, quota, {{"retry-after", "x"}}), true,
       "OpenAI is busy (429): You exceeded your current quota", std::nullopt, true},
      {"openai 401 final", P::OpenAi, FakeResponse::json_body(401, fake::openai_error_body("Incorrect API key", "auth")),
       false, "OpenAI returned 401: Incorrect API key"},
      {"openai 402 exhausted", P::OpenAi, FakeResponse::text_body(402, "pay up"), true, "OpenAI returned 402: pay up",
       std::nullopt, true},
      {"openai 503 empty body", P::OpenAi, FakeResponse::text_body(503, ""), true, "OpenAI returned 503: "},
      {"openai 501 final", P::OpenAi, FakeResponse::text_body(501, "nope"), false, "OpenAI returned 501: nope"},
      {"redirect not followed", P::OpenAi, FakeResponse::text_body(307, "moved", {{"Location", "/elsewhere"}}), false,
       "OpenAI returned 307: moved"},
      {"stream error event", P::OpenAi,
       fake::openai_stream({fake::openai_text("a"), json{{"error", {{"message", "overloaded"}}}}}), false,
       "provider stream error: {\"message\":\"overloaded\"}"},
      {"reset before any text", P::OpenAi, reset_before_text, true, "OpenAI stream dropped: "},
      {"reset after text", P::OpenAi, reset_after_text, false, ""},
      {"anthropic 429 with hint", P::Anthropic,
       FakeResponse::json_body(429, fake::anthropic_error_body("rate_limit_error", "slow down"), {{"retry-after", "7"}}),
       true, "Anthropic is busy (429): slow down", 7},
      {"anthropic 402", P::Anthropic, FakeResponse::text_body(402, "{}"), true, "Anthropic returned 402: {}",
       std::nullopt, true},
      {"anthropic credit balance", P::Anthropic,
       FakeResponse::json_body(400, fake::anthropic_error_body("invalid_request_error", "Your credit balance is too low")),
       true, "Anthropic returned 400: Your credit balance is too low", std::nullopt, true},
      {"anthropic 401 final", P::Anthropic,
       FakeResponse::json_body(401, fake::anthropic_error_body("authentication_error", "invalid x-api-key")), false,
       "Anthropic returned 401: invalid x-api-key"},
      {"anthropic 529 overloaded", P::Anthropic,
       FakeResponse::json_body(529, fake::anthropic_error_body("overloaded_error", "Overloaded")), true,
       "Anthropic returned 529: Overloaded"},
      {"anthropic html body", P::Anthropic, FakeResponse::text_body(200, "<html>oops</html>"), true,
       "Anthropic reply was cut off: the reply is not JSON"},
      {"anthropic body cut", P::Anthropic, anthropic_cut, true, "Anthropic reply was cut off: "},
      {"gemini 429 ignores Retry-After", P::Gemini,
       FakeResponse::json_body(429, fake::gemini_error_body(429, "Resource has been exhausted", "RESOURCE_EXHAUSTED"),
                               {{"Retry-After", "9"}}),
       true, "Gemini is busy (429): Resource has been exhausted"},
      {"gemini 400 final", P::Gemini,
       FakeResponse::json_body(400, fake::gemini_error_body(400, "API key not valid", "INVALID_ARGUMENT")), false,
       "Gemini returned 400: API key not valid"},
      {"gemini quota", P::Gemini,
       FakeResponse::json_body(403, fake::gemini_error_body(403, "Quota exceeded for metric", "PERMISSION_DENIED")),
       true, "Gemini returned 403: Quota exceeded for metric", std::nullopt, true},
      {"gemini non-JSON", P::Gemini, FakeResponse::text_body(200, "not json"), true,
       "Gemini reply was cut off: the reply is not JSON"},
  };
  FakeProvider server;
  for (const auto& c : cases) {
    // Queued just before the call that uses it. A client that sent a second request would upset
    // the pairing of replies and cases, which the count at the end of the loop body guards
    // against.
    server.push(c.response);
    const std::size_t before = server.request_count();
    auto client = client_for(c.protocol, server.base_url());
    // No callbacks are set, so "reset after text" is final because of the text received, not
    // because a callback was run.
    auto o = outcome_of([&] { return client->chat({{"user", "hi"}}, json(), {}, nullptr); });
    EXPECT_FALSE(o.ok) << c.name;
    EXPECT_EQ(o.transient, c.transient) << c.name;
    // The tail of these messages comes from the transport and is not fixed, so only its presence
    // is required. The 503 case is left out because its body is empty and "OpenAI returned 503: "
    // is the complete message.
    if (c.message.ends_with(": ") && !c.message.ends_with("503: ")) {
      EXPECT_TRUE(o.message.starts_with(c.message)) << c.name << ": " << o.message;
      EXPECT_GT(o.message.size(), c.message.size()) << c.name;
    } else if (!c.message.empty()) {
      EXPECT_EQ(o.message, c.message) << c.name;
    }
    EXPECT_EQ(o.retry_after, c.retry_after) << c.name;
    EXPECT_EQ(o.exhausted, c.exhausted) << c.name;
    EXPECT_EQ(o.message.find(kKey), std::string::npos) << c.name;
    EXPECT_EQ(server.request_count(), before + 1) << c.name << ": exactly one request, no redirect, no retry";
  }
}

TEST(ProviderFailures, BeforeAnyReply) {
  // A port nothing listens on: the fake is stopped before the call.
  std::string dead_url;
  {
    // The inner scope destroys the server before any client runs; only the copied address outlives
    // it.
    FakeProvider gone;
    dead_url = gone.base_url();
  }
  for (auto p : {Protocol::OpenAi, Protocol::Anthropic, Protocol::Gemini}) {
    // The client is built inside the lambda, so an error from its constructor would be captured
    // like one from chat.
    auto o = outcome_of([&] { return client_for(p, dead_url)->chat({{"user", "hi"}}, json(), {}, nullptr); });
    EXPECT_TRUE(o.transient) << o.message;
    // The text in front differs by provider, so only the shared part is looked for.
    EXPECT_TRUE(o.message.find(" request failed: ") != std::string::npos) << o.message;
    EXPECT_FALSE(o.retry_after);
    EXPECT_EQ(o.message.find(kKey), std::string::npos);
  }
  // Requests that cannot be built are final, with the cause kept behind the message.
  struct Bad {
    std::string base;
    std::string key;
  } bad[] = {{"not a url", kKey}, {dead_url, "sk-\nSECRET"}, {dead_url, std::string("sk-\x7f") + "x"}};
  // Nothing listens on dead_url, so a request that got as far as connecting would fail as
  // Transient. A plain Error therefore shows that the control character in the key stopped it
  // earlier.
  for (const auto& b : bad) {
    for (auto p : {Protocol::OpenAi, Protocol::Anthropic}) {
      try {
        client_for(p, b.base, b.key)->chat({{"user", "hi"}}, json(), {}, nullptr);
        ADD_FAILURE() << "no error";
      } catch (const Transient& t) {
        ADD_FAILURE() << t.what();
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "provider request could not be sent");
        try {
          // Throws the stored cause if there is one and otherwise returns, in which case the next
          // line reports the missing cause.
          std::rethrow_if_nested(e);
          ADD_FAILURE() << "no cause";
        } catch (const std::exception& cause) {
          // Searches for "SECRET" rather than kKey because the key used here has a line break in
          // the middle. The cause must not quote the header value either.
          EXPECT_EQ(std::string(cause.what()).find("SECRET"), std::string::npos) << cause.what();
        }
      }
    }
  }
}

TEST(ProviderFailures, StalledStreamEndsAsTransientAfterTheIdleLimit) {
  // Short limits keep the test quick; 300 ms is also the figure the expected messages name.
  test::ScopedTimeouts limits({1000ms, 300ms, 300ms});
  FakeProvider server;
  // Some text arrives before the silence, yet the stall is still transient, unlike a connection
  // reset after text.
  FakeResponse stalled = fake::openai_stream({fake::openai_text("partial")}, false);
  stalled.stall = true;
  server.push(stalled);
  FakeResponse silent;  // no head at all
  // Far longer than the 300 ms limit, so the wait for the response head is what fails, and the
  // message says "request failed" instead of "stream stalled".
  silent.head_delay = 5000ms;
  server.push(silent);
  FakeResponse slow_json;  // a reply read whole that never ends
  slow_json.stall = true;
  slow_json.chunks.push_back({"{\"content\":", {}});
  server.push(slow_json);

  // The steps use up the queued replies in order, so this table and the pushes above must stay
  // aligned.
  struct Step {
    Protocol protocol;
    std::string message;
  } steps[] = {{Protocol::OpenAi, "OpenAI stream stalled: no data from the service for 300 ms"},
               {Protocol::OpenAi, "OpenAI request failed: no data from the service for 300 ms"},
               {Protocol::Anthropic, "Anthropic reply was cut off: no data from the service for 300 ms"}};
  for (const auto& s : steps) {
    std::string text;
    StreamCallbacks callbacks;
    callbacks.on_text = [&](const std::string& t) { text += t; };
    const auto start = std::chrono::steady_clock::now();
    auto o = outcome_of([&] { return client_for(s.protocol, server.base_url())->chat({{"user", "hi"}}, json(), callbacks, nullptr); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(o.transient);
    EXPECT_EQ(o.message, s.message);
    // The lower bound proves that the limit was waited out; the upper one leaves room for a slow
    // machine but stays well below the 5 s head delay.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 1500ms);
  }
}

TEST(ProviderFailures, CancelDuringStreamReturnsWithin100ms) {
  FakeProvider server;
  FakeResponse endless = fake::openai_stream({fake::openai_text("one")}, false);
  endless.stall = true;
  server.push(endless);
  FakeResponse slow_head;
  slow_head.head_delay = 10s;
  server.push(slow_head);

  for (auto p : {Protocol::OpenAi, Protocol::Anthropic}) {
    // A fresh flag for each protocol, since one left set would cancel the second call at once. It
    // is shared between the client and the cancelling thread.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Written by the thread and read only after the join, so it needs no lock.
    std::chrono::steady_clock::time_point set_at;
    std::thread canceller([&] {
      // Only the first round can wait on the request count. By the second it is already 1, so the
      // Anthropic call relies on the 200 ms pause alone to be under way.
      if (p == Protocol::OpenAi) {
        // after the first text has arrived
        while (!server.request_count()) std::this_thread::sleep_for(1ms);
      }
      std::this_thread::sleep_for(200ms);
      set_at = std::chrono::steady_clock::now();
      cancel->store(true);
    });
    auto o = outcome_of([&] { return client_for(p, server.base_url())->chat({{"user", "hi"}}, json(), {}, cancel); });
    // Taken before the join, so the time to end the thread is not charged to the client.
    const auto returned = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_FALSE(o.ok);
    // A cancelled call must not look retryable, or a retry loop would start it again.
    EXPECT_FALSE(o.transient);
    EXPECT_EQ(o.message, "cancelled");
    EXPECT_LT(returned - set_at, 100ms);
  }
  // The abandoned exchanges are closed.
  for (int i = 0; i < 100 && server.open_connections(); ++i) std::this_thread::sleep_for(10ms);
  // The loop above allows up to one second, 100 rounds of 10 ms, because the server may notice a
  // closed connection slightly later than the client returns.
  EXPECT_EQ(server.open_connections(), 0u);
}

}  // namespace
}  // namespace tessa::llm
