// Subagents: a `task` call runs a smaller agent with its own conversation and the parent's tools
// less `task`, at most 30 steps, its events marked with depth 1 and the task call's id.
#pragma once

#include "agent/loop_context.h"
#include "llm/provider.h"
#include "tools/outcome.h"

namespace tessa::agent {

// Runs the subagent of one `task` call to its end and gives the call's outcome; throws only
// "cancelled" (then no subagent_end is sent).
tools::ToolOutcome run_subagent(const LoopContext& ctx, const llm::ToolCall& call);

}  // namespace tessa::agent
