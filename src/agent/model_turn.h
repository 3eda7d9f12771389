// One model turn: the conversation repaired so every tool call has one result, a session key
// entered meanwhile picked up, answer and reasoning streamed as events, transient failures
// retried with back-off and "reconnecting" events, and a prompt stop through the cancel flag.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/loop_context.h"
#include "llm/provider.h"

namespace tessa::agent {

// How often the cancel flag is read while a call or a wait is in progress.
inline constexpr std::chrono::milliseconds kCancelPoll{60};

// Every tool call answered once: results kept with the call they answer, strays dropped, and one
// placeholder result for each call left open. The input is not changed.
std::vector<llm::ChatMessage> repair_conversation(const std::vector<llm::ChatMessage>& messages);

// The wait before the next attempt, in milliseconds: the provider's hint (at most 30 s), else
// 800 ms doubled per failed attempt up to 12.8 s, plus up to 249 ms of jitter from the clock.
std::uint64_t retry_wait_ms(std::uint32_t attempt, std::optional<std::uint64_t> retry_after_seconds);

// Tests shorten the real waits by this factor (1 = as computed); events keep the computed wait.
void set_retry_wait_scale(double scale);

// Lets the stream of one provider call through to the page until the call is abandoned; once
// `close` has returned, nothing of that call is sent any more.
class StreamGate {
 public:
  // Runs `send` while the gate is open, holding the gate meanwhile.
  void pass(const std::function<void()>& send);
  void close();

 private:
  std::mutex mutex_;
  bool open_ = true;
};

// Runs `call` on the blocking pool and waits for it, reading the cancel flag every 60 ms (first
// at once); a stop abandons the call (closing its gate) and throws "cancelled".
llm::ChatReply race_with_cancel(const LoopContext& ctx,
                                std::function<llm::ChatReply(const std::shared_ptr<StreamGate>& gate)> call);

// Sleeps `wait`, throwing "cancelled" as soon as the flag is seen set.
void sleep_with_cancel(const core::CancelFlag& flag, std::chrono::milliseconds wait);

// One turn over `messages` with `tools` (array or null): the reply, or "cancelled", or the
// provider's own final error.
llm::ChatReply model_turn(const LoopContext& ctx, const std::vector<llm::ChatMessage>& messages, const json& tools);

}  // namespace tessa::agent
