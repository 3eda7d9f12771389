/*
 * Alternates model turns and tool batches until a run has its summary. run_steps appends each
 * reply that asks for tools to the conversation and passes the same conversation, failure streak
 * and outcome to every batch, so they carry over from step to step. The loop ends with a reply
 * without tool calls, a batch that returns a summary, the step limit or an exception.
 */
#include "agent/step_loop.h"

#include <fmt/format.h>

#include "agent/events.h"
#include "agent/model_turn.h"
#include "agent/tool_batch.h"
#include "util/text.h"

namespace tessa::agent {

std::string final_answer_text(const std::string& text) {
  std::string trimmed = util::trim(text);
  return trimmed.empty() ? "Finished." : trimmed;
}

llm::ChatMessage assistant_tool_call_message(const llm::ChatReply& reply) {
  llm::ChatMessage m;
  m.role = "assistant";
  m.content = reply.content;
  json calls = json::array();
  for (const auto& call : reply.tool_calls) {
    json function = json::object();
    function["name"] = call.name;
    // Arguments travel as JSON text inside a string, not as a nested object; the replace handler
    // keeps invalid UTF-8 from making dump throw.
    function["arguments"] = call.arguments.dump(-1, ' ', false, json::error_handler_t::replace);
    calls.push_back(json{{"id", call.id}, {"type", "function"}, {"function", std::move(function)}});
  }
  m.tool_calls = std::move(calls);
  m.provider_state = reply.provider_state;
  return m;
}

RunOutcome finish_at_step_limit(std::vector<llm::ChatMessage> conversation, RunOutcome outcome,
                                const LoopContext& ctx, const std::string& limit_message) {
  llm::ChatMessage ask;
  ask.role = "user";
  ask.content = limit_message;
  conversation.push_back(std::move(ask));
  // Null tools offer the model nothing to call, so this extra turn asks for text only, and any
  // tool calls in the reply are ignored.
  const auto reply = model_turn(ctx, conversation, json(nullptr));
  std::string text = final_answer_text(reply.content);
  if (text == "Finished.") text = fmt::format("Stopped after {} steps without a final summary.", ctx.step_limit);
  if (ctx.depth == 0)
    emit_agent_event(ctx.shell, notice_event(ctx.session_id,
                                             fmt::format("Stopped at the {}-step limit. Raise \"Max agent iterations\" "
                                                         "in Settings to let a run go further, or send a follow-up "
                                                         "message to continue.",
                                                         ctx.step_limit)));
  outcome.summary = std::move(text);
  return outcome;
}

RunOutcome run_steps(const LoopContext& ctx, std::vector<llm::ChatMessage> conversation) {
  RunOutcome outcome;
  FailureStreak streak;
  std::uint32_t step = 0;
  for (;;) {
    if (ctx.cancelled()) fail_cancelled();
    // With a limit of 100, steps 1 to 100 take a normal turn and the 101st goes to the closing
    // turn instead.
    if (++step > ctx.step_limit)
      return finish_at_step_limit(std::move(conversation), std::move(outcome), ctx,
                                  ctx.depth == 0 ? kRunLimitMessage : kSubtaskLimitMessage);
    auto reply = model_turn(ctx, conversation, ctx.tool_list);
    if (reply.tool_calls.empty()) {
      outcome.summary = final_answer_text(reply.content);
      return outcome;
    }
    if (!ctx.tool_context) fail("the model requested a project tool, but no project is open");
    // Has to precede the batch, which is given the reply's tool calls by move.
    conversation.push_back(assistant_tool_call_message(reply));
    auto done = execute_tool_batch(ctx, std::move(reply.tool_calls), conversation, streak, outcome,
                                   /*subagents_allowed=*/ctx.depth == 0);
    if (done) {
      outcome.summary = std::move(*done);
      return outcome;
    }
  }
}

}  // namespace tessa::agent
