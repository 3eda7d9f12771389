/*
 * Carries a conversation to the provider and brings back one reply. model_turn repairs the
 * messages once, then loops: each attempt runs through race_with_cancel, which puts the provider
 * call on the executor's blocking pool while the calling thread polls the cancel flag. Streamed
 * pieces pass a StreamGate made for that attempt, so a stop can silence a call that is still
 * running. Transient errors lead to a wait and another attempt; other errors leave the loop.
 */
#include "agent/model_turn.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "agent/events.h"
#include "llm/errors.h"

namespace tessa::agent {
namespace {

std::atomic<double> g_wait_scale{1.0};

llm::ChatMessage placeholder(const std::string& call_id) {
  llm::ChatMessage m;
  m.role = "tool";
  m.content = "ERROR: no result was recorded for this call; continue without it.";
  m.tool_call_id = call_id;
  return m;
}

void close_pending(std::vector<llm::ChatMessage>& out, std::vector<std::string>& pending) {
  for (const auto& id : pending) out.push_back(placeholder(id));
  pending.clear();
}

// The sink of one attempt: silent once the attempt is abandoned.
TextSink guarded(TextSink sink, std::shared_ptr<StreamGate> gate) {
  return [sink = std::move(sink), gate = std::move(gate)](const std::string& text) {
    gate->pass([&] { sink(text); });
  };
}

// Limits account-exhausted failures in a row: twelve are each followed by a wait and a retry, the
// thirteenth is rethrown. Other transient failures are not counted and set the count back to zero.
constexpr std::uint32_t kMaxExhaustedRetries = 12;

}  // namespace

// Keeps in `pending` the call ids still waiting for a result. For calls a and b followed by a
// result for b and then a user message, b's result is kept, a placeholder for a is put before the
// user message, and a later second result for b is dropped because its id is no longer pending.
std::vector<llm::ChatMessage> repair_conversation(const std::vector<llm::ChatMessage>& messages) {
  std::vector<llm::ChatMessage> out;
  out.reserve(messages.size());
  std::vector<std::string> pending;
  for (const auto& m : messages) {
    if (m.role == "tool") {
      if (!m.tool_call_id) continue;
      auto it = std::find(pending.begin(), pending.end(), *m.tool_call_id);
      if (it == pending.end()) continue;
      pending.erase(it);
      out.push_back(m);
      continue;
    }
    close_pending(out, pending);
    out.push_back(m);
    if (m.tool_calls && m.tool_calls->is_array()) {
      for (const auto& call : *m.tool_calls) {
        if (!call.is_object()) continue;
        auto id = call.find("id");
        if (id != call.end() && id->is_string()) pending.push_back(id->get<std::string>());
      }
    }
  }
  close_pending(out, pending);
  return out;
}

// A hint of 45 gives 30000 ms, with no jitter added. Without a hint, attempts 1, 2 and 3 give 800,
// 1600 and 3200 ms plus jitter, and from attempt 5 on the shift stays at 4, which is 12800.
std::uint64_t retry_wait_ms(std::uint32_t attempt, std::optional<std::uint64_t> retry_after_seconds) {
  if (retry_after_seconds) return std::min<std::uint64_t>(*retry_after_seconds, 30) * 1000;
  const std::uint32_t shift = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 4);
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::uint64_t jitter = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) % 250 : 0;
  return (800ull << shift) + jitter;
}

void StreamGate::pass(const std::function<void()>& send) {
  std::lock_guard lock(mutex_);
  if (open_) send();
}

void StreamGate::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

void set_retry_wait_scale(double scale) { g_wait_scale.store(scale); }

void sleep_with_cancel(const core::CancelFlag& flag, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Read before the deadline is tested, so even a wait of zero notices a stop.
    if (flag && flag->load()) fail_cancelled();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kCancelPoll, deadline - now));
  }
}

llm::ChatReply race_with_cancel(const LoopContext& ctx,
                                std::function<llm::ChatReply(const std::shared_ptr<StreamGate>& gate)> call) {
  struct Race {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    llm::ChatReply reply;
    std::exception_ptr error;
  };
  // Shared with the worker because a stop makes this function leave while the call may still be
  // running; the worker then writes its result into a Race that nobody reads.
  auto race = std::make_shared<Race>();
  auto gate = std::make_shared<StreamGate>();
  if (ctx.cancelled()) fail_cancelled();
  ctx.executor->spawn_blocking([race, gate, call = std::move(call)] {
    llm::ChatReply reply;
    std::exception_ptr error;
    try {
      reply = call(gate);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(race->mutex);
    race->reply = std::move(reply);
    race->error = error;
    race->done = true;
    race->cv.notify_all();
  });
  std::unique_lock lock(race->mutex);
  for (;;) {
    // Tested before `done`, so a stop wins over a reply that has already arrived.
    if (ctx.cancelled()) {
      gate->close();  // waits for a piece being sent; no piece of this call follows "cancelled"
      fail_cancelled();
    }
    if (race->done) break;
    // Setting the cancel flag does not signal `cv`, so the wait is bounded and the loop reads the
    // flag again; the wait also releases the mutex the worker needs to store its result.
    race->cv.wait_for(lock, kCancelPoll);
  }
  if (race->error) std::rethrow_exception(race->error);
  return std::move(race->reply);
}

llm::ChatReply model_turn(const LoopContext& ctx, const std::vector<llm::ChatMessage>& messages, const json& tools) {
  // The attempt may be abandoned while it still runs, so it owns what it reads.
  const auto repaired = std::make_shared<const std::vector<llm::ChatMessage>>(repair_conversation(messages));
  const auto offered = std::make_shared<const json>(tools);
  std::uint32_t attempt = 0;
  std::uint32_t exhausted_count = 0;
  const std::string& provider_id = ctx.run_provider->config().provider;
  for (;;) {
    // A newly adopted key starts the back-off and the exhausted count afresh, since the earlier
    // failures belonged to the old key.
    if (auto key = ctx.state ? ctx.state->runtime_key(provider_id) : std::nullopt;
        key && ctx.run_provider->adopt_key(*key)) {
      attempt = 1;
      exhausted_count = 0;
    } else {
      ++attempt;
    }
    try {
      llm::StreamCallbacks callbacks;
      callbacks.on_text = text_chunk_sink(ctx.shell, ctx.session_id, ctx.parent_id);
      callbacks.on_reasoning = reasoning_chunk_sink(ctx.shell, ctx.session_id, ctx.parent_id);
      auto reply = race_with_cancel(ctx, [repaired, offered, callbacks, provider = ctx.run_provider,
                                          flag = ctx.cancel_flag](const std::shared_ptr<StreamGate>& gate) {
        llm::StreamCallbacks quiet_when_abandoned;
        quiet_when_abandoned.on_text = guarded(callbacks.on_text, gate);
        quiet_when_abandoned.on_reasoning = guarded(callbacks.on_reasoning, gate);
        return provider->chat(*repaired, *offered, std::move(quiet_when_abandoned), flag);
      });
      if (!ctx.parent_id && reply.usage.total() > 0)
        emit_agent_event(ctx.shell, context_tokens_event(ctx.session_id, ctx.model, reply.usage.total()));
      return reply;
    } catch (const llm::Transient& e) {
      if (ctx.cancelled()) fail_cancelled();
      if (e.account_exhausted()) {
        if (++exhausted_count > kMaxExhaustedRetries) throw;
      } else {
        exhausted_count = 0;
      }
      const std::uint64_t wait_ms = retry_wait_ms(attempt, e.retry_after());
      emit_agent_event(ctx.shell, reconnecting_event(ctx.session_id, attempt, wait_ms, e.message()));
      sleep_with_cancel(ctx.cancel_flag,
                        std::chrono::milliseconds(static_cast<std::int64_t>(wait_ms * g_wait_scale.load())));
    } catch (const std::exception& e) {
      if (is_cancelled(e) || ctx.cancelled()) fail_cancelled();
      throw;
    }
  }
}

}  // namespace tessa::agent
