/*
 * Pins the wording and classification of provider failures: the text made from a status and reply
 * body, the checks for an exhausted account and a retryable status, and the parsing of a
 * Retry-After header. Tables of literal inputs go straight to the functions, with no server
 * involved. The two checks meet in fail_http_status, which turns their verdicts into the type of
 * the exception thrown.
 */
#include "llm/errors.h"

#include <gtest/gtest.h>

#include "util/json.h"

namespace tessa::llm {
namespace {

// A message inside "error" comes before the top-level one, which is used when "error" is a string
// or has no message. A message of the wrong type, such as 42, blocks that fallback and the whole
// body is shown. The 500 case takes three passes: the outer message, the error inside it, then the
// object holding "deep".
TEST(ProviderErrors, HttpErrorText) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string text;
  } cases[] = {
      {429, R"(  {"error": {"message": "  slow down  ", "type": "rate"}} )", "X is busy (429): slow down"},
      {400, R"({"error": "bad", "message": "top level"})", "X returned 400: top level"},
      {400, R"({"error": {"code": 1}, "message": "top level"})", "X returned 400: top level"},
      {400, R"({"error": {"message": 42}, "message": "top"})", R"(X returned 400: {"error": {"message": 42}, "message": "top"})"},
      {500, R"({"message": "{\"error\":{\"message\":\"{\\\"message\\\":\\\"deep\\\"}\"}}"})", "X returned 500: deep"},
      {503, "", "X returned 503: "},
      {400, "{}", "X returned 400: {}"},
      {400, R"({"message": "   "})", R"(X returned 400: {"message": "   "})"},
      {502, "<html>bad gateway</html>", "X returned 502: <html>bad gateway</html>"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_error_text("X", c.status, c.body), c.text) << c.body;

  // Four unwrapping passes at most: five levels of nesting leave the last one wrapped.
  std::string nested = "core";
  for (int i = 0; i < 5; ++i) nested = json{{"message", nested}}.dump();
  EXPECT_EQ(http_error_text("X", 400, nested), "X returned 400: {\"message\":\"core\"}");

  // 600 characters, not bytes.
  std::string long_body;
  // Two bytes per character, so the 600 kept characters are 1200 bytes; a cut by bytes would keep
  // only 300.
  for (int i = 0; i < 700; ++i) long_body += "\xC3\xA9";
  std::string expected = "X returned 400: ";
  for (int i = 0; i < 600; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(http_error_text("X", 400, long_body), expected);
}

// The pairs 399/400 and 429/430 mark the range in which a quota phrase in the body counts; 402
// needs no phrase.
TEST(ProviderErrors, ExhaustionAndRetryableStatuses) {
  struct Case {
    std::uint16_t status;
    const char* body;
    bool exhausted;
  } cases[] = {
      {402, "", true},
      {403, "INSUFFICIENT CREDITS left", true},
      {429, R"({"error":{"code":"insufficient_quota"}})", true},
      {400, "Your credit balance is too low", true},
      {400, "window_quota_exceeded", true},
      {430, "quota_exceeded", false},
      {399, "quota exceeded", false},
      {500, "usage limit", false},
      {429, "slow down", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_account_exhausted(c.status, c.body), c.exhausted) << c.status << " " << c.body;

  for (std::uint16_t s : {408, 409, 425, 429, 500, 502, 503, 504, 520, 521, 522, 523, 524, 529})
    EXPECT_TRUE(is_retryable_status(s)) << s;
  for (std::uint16_t s : {200, 400, 401, 402, 403, 404, 501, 505, 519, 525, 528, 530})
    EXPECT_FALSE(is_retryable_status(s)) << s;

  // The shared rule: exhausted first, then retryable, else final.
  try {
    // The hint of 5 does not make a final status retryable.
    fail_http_status("X", 430, "quota_exceeded", 5);
  } catch (const Transient&) {
    ADD_FAILURE() << "430 is final";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "X returned 430: quota_exceeded");
  }
  try {
    fail_http_status("X", 402, "", 5);
  } catch (const Transient& t) {
    EXPECT_TRUE(t.account_exhausted());
    EXPECT_EQ(t.retry_after(), 5u);
    EXPECT_EQ(t.debug(), "Transient { message: \"X returned 402: \", retry_after: Some(5), account_exhausted: true }");
  }
}

// The first matching header wins, whatever its case. Blanks and a plus sign are accepted, and
// 18446744073709551615 is the largest value that fits 64 bits; a longer number gives no hint
// rather than a clamped one.
TEST(ProviderErrors, RetryAfterSeconds) {
  struct Case {
    Headers headers;
    std::optional<std::uint64_t> seconds;
  } cases[] = {
      {{{"Retry-After", "120"}}, 120},
      {{{"retry-after", "  +7\t"}}, 7},
      {{{"RETRY-AFTER", "3"}, {"retry-after", "9"}}, 3},
      {{{"retry-after", "1.5"}}, std::nullopt},
      {{{"retry-after", "-1"}}, std::nullopt},
      {{{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, std::nullopt},
      {{{"retry-after", ""}}, std::nullopt},
      {{{"retry-after", "123456789012345678901"}}, std::nullopt},
      {{{"retry-after", "18446744073709551615"}}, 18446744073709551615ull},
      {{{"retry-after", "5\x80"}}, std::nullopt},
      {{{"x-retry", "5"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after_seconds(c.headers), c.seconds) << c.headers[0].second;
}

}  // namespace
}  // namespace tessa::llm
