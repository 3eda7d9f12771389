// Provider failures and their retry hints:
//   Transient            the one typed error: a provider failure worth retrying
//   http_error_text      the user-facing text of a non-2xx reply
//   is_account_exhausted whether a reply means the account has no credit or quota left
//   is_retryable_status  whether an HTTP status is worth retrying
//   retry_after_seconds  the Retry-After hint of a reply's headers
//   fail_http_status     the shared rule that turns a non-2xx reply into the right error
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace tessa::llm {

// Response headers in arrival order (names as received).
using Headers = std::vector<std::pair<std::string, std::string>>;

class Transient : public Error {
 public:
  Transient(std::string message, std::optional<std::uint64_t> retry_after = std::nullopt,
            bool account_exhausted = false)
      : Error(message), message_(std::move(message)), retry_after_(retry_after),
        account_exhausted_(account_exhausted) {}

  const std::string& message() const { return message_; }
  std::optional<std::uint64_t> retry_after() const { return retry_after_; }  // seconds
  bool account_exhausted() const { return account_exhausted_; }

  // "Transient { message: \"...\", retry_after: Some(7), account_exhausted: false }"
  std::string debug() const;

 private:
  std::string message_;
  std::optional<std::uint64_t> retry_after_;
  bool account_exhausted_;
};

std::string http_error_text(std::string_view display_name, std::uint16_t status, std::string_view body);
bool is_account_exhausted(std::uint16_t status, std::string_view body);
bool is_retryable_status(std::uint16_t status);
std::optional<std::uint64_t> retry_after_seconds(const Headers& headers);

// Throws the error for a reply outside 200..299: Transient (exhausted or retryable status, with
// `hint`) or a plain tessa::Error, all with http_error_text's message.
[[noreturn]] void fail_http_status(std::string_view display_name, std::uint16_t status, std::string_view body,
                                   std::optional<std::uint64_t> hint);

}  // namespace tessa::llm
