// The tool batch: runs one turn's tool calls (reads side by side, `task` subagents side by side,
// every other call alone and in order; strictly in order when a `done` call is present), reports
// each as tool_call / tool_result events and appends the results to the conversation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/loop_context.h"
#include "llm/provider.h"
#include "tools/outcome.h"

namespace tessa::agent {

// Runs the calls; returns the final summary when a `done` call ended the run, else none.
// Throws "cancelled" when stopped, or the error a subagent passed up.
std::optional<std::string> execute_tool_batch(const LoopContext& ctx, std::vector<llm::ToolCall> calls,
                                              std::vector<llm::ChatMessage>& conversation, FailureStreak& streak,
                                              RunOutcome& outcome, bool subagents_allowed);

// Whether the mode withholds the tool (plan and ask keep only the read-only tools).
bool withheld_in_mode(AgentMode mode, std::string_view trimmed_name);

// The `done` call's `summary` when it is a string, else "Finished.".
std::string done_summary(const llm::ToolCall& call);

// Updates the streak with one call's result; the instruction to change course on the third
// identical failure in a row, once per streak.
std::optional<std::string> repeated_failure_check(FailureStreak& streak, const std::string& trimmed_name,
                                                  const json& arguments, bool ok);

// The user message that shows a fresh screenshot (PNG up to 3 MiB) to the model, when there is one.
std::optional<llm::ChatMessage> screenshot_image_message(const std::string& trimmed_name,
                                                         const tools::ToolOutcome& outcome);

}  // namespace tessa::agent
