/*
 * Sorts the failures of one HTTP exchange into Transient errors and plain ones. send_request opens
 * the exchange, and the reply then goes to either fail_with_reply or read_json_reply; both read
 * the body to its end, so an exchange is meant for one of them.
 */
#include "llm/request_errors.h"

#include <exception>

#include <fmt/format.h>

#include "util/text.h"

namespace tessa::llm {

std::unique_ptr<HttpExchange> send_request(const HttpRequest& request, const app::CancelFlag& cancel,
                                           const std::string& display_name) {
  try {
    return std::make_unique<HttpExchange>(request, cancel);
  } catch (const HttpFailure& failure) {
    // Only a Build failure becomes a plain Error, with the HttpFailure nested as its cause; other
    // kinds are Transient.
    if (failure.kind() == HttpFailure::Kind::Build) std::throw_with_nested(Error("provider request could not be sent"));
    throw Transient(fmt::format("{} request failed: {}", display_name, failure.what()));
  }
}

void fail_with_reply(HttpExchange& exchange, const std::string& display_name, bool read_hint) {
  const auto hint = read_hint ? retry_after_seconds(exchange.headers()) : std::nullopt;
  std::string body;
  try {
    body = util::valid_utf8(exchange.read_all());
  } catch (const HttpFailure&) {
    // A body that breaks off must not hide the HTTP status, which is still reported with empty
    // text.
    body.clear();
  }
  fail_http_status(display_name, exchange.status(), body, hint);
}

json read_json_reply(HttpExchange& exchange, const std::string& display_name) {
  std::string body;
  try {
    body = exchange.read_all();
  } catch (const HttpFailure& failure) {
    throw Transient(fmt::format("{} reply was cut off: {}", display_name, failure.what()));
  }
  // The false argument makes parse return a discarded value instead of throwing, so bad JSON can
  // be reported as Transient below.
  json reply = json::parse(body, nullptr, false);
  if (reply.is_discarded()) throw Transient(fmt::format("{} reply was cut off: the reply is not JSON", display_name));
  return reply;
}

}  // namespace tessa::llm
