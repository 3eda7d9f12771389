// The one HTTP client of the provider layer (a small wrapper over libcurl; nothing else in the
// provider layer includes curl's headers):
//   HttpTimeouts / http_timeouts / set_http_timeouts  connect and idle limits, settable for tests
//   HttpRequest    a POST with headers and a body
//   HttpFailure    why an exchange failed: the request could not be built, the transport failed,
//                  or no byte arrived within the idle limit
//   HttpExchange   one exchange: send, wait for the head, then read the body in pieces or whole
// Every wait polls in short steps, so a set cancel flag ends it within ~50 ms with
// tessa::Error("cancelled"). Redirects are never followed (every request carries a key).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/cancel.h"
#include "llm/errors.h"

namespace tessa::llm {

struct HttpTimeouts {
  std::chrono::milliseconds connect{30'000};       // TCP + TLS set-up
  std::chrono::milliseconds stream_idle{300'000};  // a streamed reply: the longest wait for the next byte
  std::chrono::milliseconds reply_idle{600'000};   // a reply read whole: the longest wait for any byte
};

HttpTimeouts http_timeouts();
void set_http_timeouts(const HttpTimeouts& timeouts);

// Caps on what a reply may make us hold.
inline constexpr std::size_t kMaxReplyBody = 64u << 20;  // a body read whole
inline constexpr std::size_t kMaxSseLine = 16u << 20;    // one line of an event stream

struct HttpRequest {
  std::string url;
  Headers headers;  // sent in this order
  std::string body;
  bool streamed = false;  // picks the idle limit: stream_idle, else reply_idle
};

class HttpFailure : public Error {
 public:
  enum class Kind { Build, Transport, Stalled };
  HttpFailure(Kind kind, const std::string& message) : Error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class HttpExchange {
 public:
  // Sends the request and waits for the response head. Throws HttpFailure or Error("cancelled").
  HttpExchange(const HttpRequest& request, core::CancelFlag cancel);
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  std::uint16_t status() const;
  const Headers& headers() const;

  // Waits for more of the body and appends it to `out`; false once the body has ended.
  // Throws HttpFailure (Transport, Stalled) or Error("cancelled").
  bool read(std::string& out);

  // The rest of the body; more than `limit` bytes is an HttpFailure (Transport).
  std::string read_all(std::size_t limit = kMaxReplyBody);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessa::llm
