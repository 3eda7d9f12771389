// The exchange every provider client makes, with the failure rules they share:
//   post_json         POSTs a JSON body and waits for a 2xx head. A request that cannot be built is
//                     "provider request could not be sent" (cause nested); a transport failure or a
//                     stall a Transient "{name} request failed: {why}"; a reply outside 200..299
//                     Transient or a plain error by the status rule (Retry-After read when asked)
//   read_json_reply   reads a 2xx body whole as JSON; failures are a Transient "{name} reply was cut off: {why}"
#pragma once

#include <memory>
#include <string>

#include "llm/http_client.h"
#include "util/json.h"

namespace tessa::llm {

struct JsonPost {
  std::string url;
  Headers headers;  // "content-type: application/json" is added after these
  const json& body;
  bool streamed = false;
  bool read_retry_after = true;
};

std::unique_ptr<HttpExchange> post_json(const JsonPost& post, const core::CancelFlag& cancel,
                                        const std::string& display_name);

json read_json_reply(HttpExchange& exchange, const std::string& display_name);

}  // namespace tessa::llm
