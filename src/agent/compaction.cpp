/*
 * Flattens the history into one labelled transcript, asks the run's provider for a briefing of it,
 * and puts that briefing in front of the most recent messages. The outcome is settled in a fixed
 * order: exceptions from the call are swallowed, then the cancel flag is tested, then an empty
 * summary falls back to the untouched history. Messages are moved out of the history only after
 * all three, so the fallback can still return it whole.
 */
#include "agent/compaction.h"

#include "agent/events.h"
#include "agent/model_turn.h"
#include "agent/text_trim.h"
#include "util/text.h"

namespace tessa::agent {
namespace {

// 7 - 1 = 6, so even the shortest accepted history normally has one message to fold into the
// summary.
constexpr std::size_t kKept = kCompactMinMessages - 1;
// Applied to each message separately, so the transcript as a whole still grows with the number of
// messages.
constexpr std::size_t kTranscriptLimit = 8000;

constexpr const char* kInstructions =
    "You compact a coding conversation so the assistant can continue with a fresh, small context window. Write a "
    "dense briefing covering: what the user has asked for across the whole session, decisions made and why, files "
    "created or changed (with paths), commands or tests run and their results, the current state of the work, and "
    "what remains to do. Keep concrete names, paths, and numbers. Never invent anything that is not in the "
    "conversation. Plain text only: no code fences, no headings, no preamble.";

// Other roles, such as "tool", keep their raw name.
std::string label(const std::string& role) {
  if (role == "user") return "User";
  if (role == "assistant") return "Assistant";
  return role;
}

llm::ChatMessage message(const char* role, std::string content) {
  llm::ChatMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

}  // namespace

std::vector<llm::ChatMessage> auto_compact(const LoopContext& ctx, std::vector<llm::ChatMessage> history) {
  emit_agent_event(ctx.shell, notice_event(ctx.session_id, "Context nearly full - auto-compacting the conversation..."));
  std::string transcript;
  for (const auto& m : history) {
    transcript += label(m.role);
    transcript += ":\n";
    transcript += trim_for_conversation(m.content, kTranscriptLimit);
    transcript += "\n\n";
  }
  // The lambda below holds the request through a shared pointer, so the messages stay valid for as
  // long as the call uses them, even past the end of this function.
  auto request = std::make_shared<const std::vector<llm::ChatMessage>>(std::vector<llm::ChatMessage>{
      message("system", kInstructions), message("user", "Compact this conversation:\n\n" + transcript)});

  std::optional<llm::ChatReply> reply;
  try {
    // The stream gate is ignored and the callbacks are empty, so the briefing is not streamed to
    // the page as if it were an answer.
    reply = race_with_cancel(ctx, [request, provider = ctx.run_provider,
                                   flag = ctx.cancel_flag](const std::shared_ptr<StreamGate>&) {
      return provider->chat(*request, json(nullptr), llm::StreamCallbacks{}, flag);
    });
  } catch (const std::exception&) {
    // Any failure of the call, a stop included, is decided below.
  }
  // Tested even when a reply arrived, so a stop during a successful call still ends the run.
  if (ctx.cancelled()) fail_cancelled();
  // A failed call and a blank reply both become an empty string and share one fallback.
  const std::string summary = reply ? util::trim(reply->content) : std::string();
  if (summary.empty()) {
    emit_agent_event(ctx.shell,
                     notice_event(ctx.session_id, "Auto-compact did not run; continuing with the full conversation."));
    return history;
  }
  // The kept tail never begins with tool results cut off from the assistant message that called them.
  const std::size_t n = history.size();
  // With 10 messages start is 4; if messages 4 and 3 are tool results it moves back to 2, and 8
  // messages are kept after the summary. The subtraction needs at least kKept messages, or it
  // would wrap.
  std::size_t start = n - kKept;
  while (start > 0 && history[start].role == "tool") --start;
  std::vector<llm::ChatMessage> kept;
  kept.reserve(n - start + 1);
  kept.push_back(message(
      "user", "[Auto-compacted] The earlier conversation was compacted to free the context window. Summary:\n\n" +
                  summary));
  for (std::size_t i = start; i < n; ++i) kept.push_back(std::move(history[i]));
  // start equals the number of messages left out of the tail. Cached prompt tokens are added to
  // the input count.
  emit_agent_event(ctx.shell, compacted_event(ctx.session_id, static_cast<std::uint32_t>(start), summary,
                                              reply->usage.input + reply->usage.cache, reply->usage.output));
  return kept;
}

}  // namespace tessa::agent
