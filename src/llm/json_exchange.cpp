/*
 * Sends a JSON POST and hands back the open exchange once a 2xx head is in, or reads such an
 * exchange whole and parses it. A streaming caller reads the exchange from post_json itself;
 * others pass it on to read_json_reply. Both catch only HttpFailure, so Error("cancelled") passes
 * through unchanged and is not mistaken for a failure worth retrying.
 */
#include "llm/json_exchange.h"

#include <exception>

#include <fmt/format.h>

#include "util/text.h"

namespace tessa::llm {

std::unique_ptr<HttpExchange> post_json(const JsonPost& post, const core::CancelFlag& cancel,
                                        const std::string& display_name) {
  HttpRequest request{post.url, post.headers, util::dump_compact(post.body), post.streamed};
  request.headers.emplace_back("content-type", "application/json");
  std::unique_ptr<HttpExchange> exchange;
  try {
    exchange = std::make_unique<HttpExchange>(request, cancel);
  } catch (const HttpFailure& failure) {
    // The nesting works only inside this handler, where the caught failure is still the current
    // exception.
    if (failure.kind() == HttpFailure::Kind::Build) std::throw_with_nested(Error("provider request could not be sent"));
    throw Transient(fmt::format("{} request failed: {}", display_name, failure.what()));
  }
  const std::uint16_t status = exchange->status();
  if (status >= 200 && status <= 299) return exchange;
  // The hint is read before the body.
  const auto hint = post.read_retry_after ? retry_after_seconds(exchange->headers()) : std::nullopt;
  std::string body;
  // A failed read, including a body over kMaxReplyBody, must not hide the status, which is still
  // reported with the hint.
  try {
    body = util::valid_utf8(exchange->read_all());
  } catch (const HttpFailure&) {
    body.clear();  // an unreadable body counts as empty
  }
  // Has to throw, since no return follows it in this non-void function.
  fail_http_status(display_name, status, body, hint);
}

json read_json_reply(HttpExchange& exchange, const std::string& display_name) {
  std::string body;
  try {
    body = exchange.read_all();
  } catch (const HttpFailure& failure) {
    throw Transient(fmt::format("{} reply was cut off: {}", display_name, failure.what()));
  }
  json reply = util::parse_json_or_discarded(body);
  if (reply.is_discarded()) throw Transient(fmt::format("{} reply was cut off: the reply is not JSON", display_name));
  return reply;
}

}  // namespace tessa::llm
