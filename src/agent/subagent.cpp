/*
 * Runs a `task` call as a nested agent loop and turns its end into an ordinary tool result. The
 * parent's context is copied and narrowed, a fresh two-message conversation is built, and
 * run_steps does the work. Start and end events frame the run; only the summary and tool counts
 * reach the parent, not the inner conversation.
 */
#include "agent/subagent.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/events.h"
#include "agent/step_loop.h"
#include "agent/system_prompt.h"
#include "core/json_fields.h"
#include "tools/schemas.h"
#include "util/text.h"

namespace tessa::agent {
namespace {

constexpr std::uint32_t kSubagentStepCap = 30;

std::string string_arg(const json& arguments, const char* key, const char* fallback) {
  const std::string* text = core::string_member(arguments, key);
  return text ? *text : fallback;
}

tools::ToolOutcome task_failed(const std::string& why) {
  return tools::ToolOutcome{"task failed", "ERROR: " + why, std::nullopt, false};
}

}  // namespace

tools::ToolOutcome run_subagent(const LoopContext& ctx, const llm::ToolCall& call) {
  const std::string description = string_arg(call.arguments, "description", "Subagent");
  const std::string prompt = string_arg(call.arguments, "prompt", "");
  // Both refusals come before the start event, so a refused call leaves no start without an end.
  if (ctx.depth != 0) return task_failed("subagents cannot spawn further subagents");
  if (util::trim(prompt).empty()) return task_failed("task requires a non-empty prompt");

  emit_agent_event(ctx.shell, subagent_start_event(ctx.session_id, call.id, description, 1, ctx.parent_id));

  // Fields not set below stay the parent's, such as the mode, shell and session id.
  LoopContext sub = ctx;
  // A list that is not an array becomes null, so the subagent has no tool definitions.
  sub.tool_list = ctx.tool_list.is_array() ? tools::subagent_tool_definitions(ctx.tool_list) : json(nullptr);
  sub.parent_id = call.id;
  // A parent limit of 100 gives 30, a limit of 12 stays 12.
  sub.step_limit = std::min(ctx.step_limit, kSubagentStepCap);
  sub.depth = 1;

  // Without a tool context the prompt uses the sandboxed wording.
  const bool full_access = ctx.tool_context && ctx.tool_context->full_access;
  std::vector<llm::ChatMessage> conversation(2);
  conversation[0].role = "system";
  conversation[0].content = build_subagent_prompt(ctx.mode, full_access, description);
  conversation[1].role = "user";
  conversation[1].content = prompt;

  RunOutcome outcome;
  try {
    outcome = run_steps(sub, std::move(conversation));
  } catch (const std::exception& e) {
    if (is_cancelled(e)) throw;
    const std::string summary = fmt::format("subagent failed: {}", e.what());
    // The tool count is 0 and the tool set empty because run_steps threw before `outcome` was
    // assigned.
    emit_agent_event(ctx.shell, subagent_end_event(ctx.session_id, call.id, false, summary, 1, ctx.parent_id, 0, {}));
    return task_failed(summary);
  }
  std::string summary = util::trim(outcome.summary);
  if (summary.empty()) summary = "Subagent finished.";
  emit_agent_event(ctx.shell, subagent_end_event(ctx.session_id, call.id, true, summary, 1, ctx.parent_id,
                                                 outcome.tool_calls, outcome.tools_used));
  ordered_json content = ordered_json::object();
  content["ok"] = true;
  content["summary"] = summary;
  content["toolCalls"] = outcome.tool_calls;
  content["toolsUsed"] = ordered_json::array();
  for (const auto& name : outcome.tools_used) content["toolsUsed"].push_back(name);
  // The replace handler keeps invalid UTF-8 in the summary from making dump throw.
  return tools::ToolOutcome{fmt::format("subagent finished ({} tool call(s))", outcome.tool_calls),
                            content.dump(-1, ' ', false, ordered_json::error_handler_t::replace), summary, true};
}

}  // namespace tessa::agent
