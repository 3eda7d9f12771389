// The failure rules every provider client shares around one HTTP exchange:
//   send_request      sends and waits for the head; build failures become "provider request
//                     could not be sent" (cause nested), transport failures and stalls a Transient
//                     "{name} request failed: {why}"
//   fail_with_reply   turns a reply outside 200..299 into Transient or a plain error
//   read_json_reply   reads a 2xx body whole as JSON; failures are a Transient "{name} reply was cut off: {why}"
#pragma once

#include <memory>
#include <string>

#include "llm/http_client.h"

namespace tessa::llm {

std::unique_ptr<HttpExchange> send_request(const HttpRequest& request, const app::CancelFlag& cancel,
                                           const std::string& display_name);

// Reads the error body (unreadable = empty text) and throws; `read_hint` takes the Retry-After hint.
[[noreturn]] void fail_with_reply(HttpExchange& exchange, const std::string& display_name, bool read_hint);

json read_json_reply(HttpExchange& exchange, const std::string& display_name);

}  // namespace tessa::llm
