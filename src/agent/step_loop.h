// The step loop shared by the top-level run and its subagents: model turns and tool batches until
// a final answer, a `done` call, the step limit with its closing turn, an error or a stop.
#pragma once

#include <string>
#include <vector>

#include "agent/loop_context.h"
#include "llm/provider.h"

namespace tessa::agent {

// The user messages that open the closing turn at the step limit.
inline constexpr const char* kRunLimitMessage =
    "You have reached the maximum number of steps for this task. Do not call any more tools. Reply now with a concise "
    "summary of what you completed and what is still unfinished.";
inline constexpr const char* kSubtaskLimitMessage =
    "You have reached the maximum number of steps for this subtask. Do not call any more tools. Reply now with a "
    "concise summary of what you completed and what is still unfinished.";

// The trimmed answer, or "Finished." when nothing is left.
std::string final_answer_text(const std::string& text);

// The assistant message that records a turn with tool calls (content unchanged, calls in
// chat-completions form with their arguments as compact JSON text).
llm::ChatMessage assistant_tool_call_message(const llm::ChatReply& reply);

// One last turn without tools that asks for a summary; at depth 0 also the step-limit notice.
RunOutcome finish_at_step_limit(std::vector<llm::ChatMessage> conversation, RunOutcome outcome,
                                const LoopContext& ctx, const std::string& limit_message);

// Runs steps over `conversation` until the loop ends; throws "cancelled" or the error that ended it.
RunOutcome run_steps(const LoopContext& ctx, std::vector<llm::ChatMessage> conversation);

}  // namespace tessa::agent
