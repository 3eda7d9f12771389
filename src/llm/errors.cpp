/*
 * Turns a failed HTTP reply into the error that callers act on. fail_http_status is the entry
 * point: it builds the message from the body, then chooses between Transient and a plain Error by
 * status and body text. The retry hint is parsed separately from the headers and handed in by the
 * caller. The functions keep no state between calls.
 */
#include "llm/errors.h"

#include <array>

#include <fmt/format.h>

#include "util/json.h"
#include "util/text.h"

namespace tessa::llm {

// The message is dumped as a JSON string to get its quotes and escapes; the replace handler keeps
// invalid UTF-8 from throwing here.
std::string Transient::debug() const {
  return fmt::format("Transient {{ message: {}, retry_after: {}, account_exhausted: {} }}",
                     json(message_).dump(-1, ' ', false, json::error_handler_t::replace),
                     retry_after_ ? fmt::format("Some({})", *retry_after_) : std::string("None"),
                     account_exhausted_ ? "true" : "false");
}

std::string http_error_text(std::string_view display_name, std::uint16_t status, std::string_view body) {
  std::string detail = util::trim(body);
  // A message may itself be the JSON text of an error object: unwrap a few levels.
  for (int pass = 0; pass < 4; ++pass) {
    // Each pass peels one layer: {"error":{"message":"{\"message\":\"no model\"}"}} becomes
    // {"message":"no model"} and then "no model". Text that is not a JSON object ends the loop and
    // is shown as it is.
    json doc = util::parse_json_or_discarded(detail);
    if (doc.is_discarded() || !doc.is_object() || doc.empty()) break;
    const json* candidate = nullptr;
    auto err = doc.find("error");
    if (err != doc.end() && err->is_object() && err->contains("message")) {
      candidate = &(*err)["message"];
    } else if (auto msg = doc.find("message"); msg != doc.end()) {
      candidate = &*msg;
    } else {
      break;
    }
    if (!candidate->is_string()) break;
    std::string inner = util::trim(candidate->get_ref<const std::string&>());
    // A blank message keeps the enclosing JSON, so the user still sees some detail.
    if (inner.empty() || inner.size() >= detail.size()) break;
    detail = std::move(inner);
  }
  // The cut comes after unwrapping; cutting first could break the JSON and leave it unparsed.
  std::string_view shown = util::cut_chars(detail, 600);
  if (status == 429) return fmt::format("{} is busy (429): {}", display_name, shown);
  return fmt::format("{} returned {}: {}", display_name, status, shown);
}

// Status 402 is enough by itself. Other statuses from 400 to 429 also need one of the phrases in
// the body, and a 5xx reply does not count even when it contains one.
bool is_account_exhausted(std::uint16_t status, std::string_view body) {
  if (status == 402) return true;
  if (status < 400 || status > 429) return false;
  static constexpr std::array<std::string_view, 11> kPhrases = {
      "insufficient credits", "insufficient credit", "insufficient_quota", "insufficient quota",
      "quota exceeded",       "quota_exceeded",      "usage limit",        "usage_limit",
      "out of credits",       "credit balance",      "window_quota_exceeded"};
  // Only the body is lowered, so the phrases in the table must stay in lower case.
  const std::string lower = util::ascii_lower(body);
  for (auto phrase : kPhrases)
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

bool is_retryable_status(std::uint16_t status) {
  switch (status) {
    case 408: case 409: case 425: case 429: case 500: case 502: case 503: case 504:
    case 520: case 521: case 522: case 523: case 524: case 529:
      return true;
    default:
      return false;
  }
}

// Reads the first Retry-After header as whole seconds: " +7 " gives 7, while an HTTP date, a
// fraction or an empty value gives none.
std::optional<std::uint64_t> retry_after_seconds(const Headers& headers) {
  const std::string* value = nullptr;
  for (const auto& [name, v] : headers) {
    if (util::ascii_lower(name) == "retry-after") {
      value = &v;
      break;
    }
  }
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  std::string_view text = *value;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so a number beyond 64 bits gives none instead of wrapping
    // to a small wait.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

void fail_http_status(std::string_view display_name, std::uint16_t status, std::string_view body,
                      std::optional<std::uint64_t> hint) {
  std::string message = http_error_text(display_name, status, body);
  // Exhaustion is tested first because a 429 can match both rules, and the second would lose the
  // flag. It also makes a 403 with "quota exceeded" a Transient, although 403 is not a retryable
  // status.
  if (is_account_exhausted(status, body)) throw Transient(std::move(message), hint, true);
  if (is_retryable_status(status)) throw Transient(std::move(message), hint, false);
  throw Error(message);
}

}  // namespace tessa::llm
