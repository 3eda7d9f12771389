// Helpers shared by the provider tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/fake_provider.h"
#include "llm/errors.h"
#include "llm/http_client.h"
#include "llm/provider.h"

namespace tessa::llm::test {

// Sets the HTTP time-outs for one test and restores them after.
class ScopedTimeouts {
 public:
  explicit ScopedTimeouts(HttpTimeouts t) : saved_(http_timeouts()) { set_http_timeouts(t); }
  ~ScopedTimeouts() { set_http_timeouts(saved_); }

 private:
  HttpTimeouts saved_;
};

struct Outcome {
  bool ok = false;
  bool transient = false;
  std::string message;
  std::optional<std::uint64_t> retry_after;
  bool exhausted = false;
  ChatReply reply;
};

// Runs a call and records its reply or its error.
inline Outcome outcome_of(const std::function<ChatReply()>& call) {
  Outcome o;
  try {
    o.reply = call();
    o.ok = true;
  } catch (const Transient& t) {
    o.transient = true;
    o.message = t.what();
    o.retry_after = t.retry_after();
    o.exhausted = t.account_exhausted();
  } catch (const std::exception& e) {
    o.message = e.what();
  }
  return o;
}

inline json calls_json(const std::vector<ToolCall>& calls) {
  json out = json::array();
  for (const auto& c : calls) out.push_back({{"id", c.id}, {"name", c.name}, {"arguments", c.arguments}});
  return out;
}

}  // namespace tessa::llm::test
