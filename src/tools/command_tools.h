// The command and git tool arms: run_command (bash in the workspace folder) and the four
// git tools (git run directly from an argument vector, never through a shell).
#pragma once

#include "tools/command_runner.h"
#include "tools/tool_context.h"
#include "util/json.h"

namespace tessa::tools {

json run_command_arm(const ToolContext& context, const json& arguments);
json git_init_arm(const ToolContext& context, const json& arguments);
json git_add_all_arm(const ToolContext& context, const json& arguments);
json git_commit_arm(const ToolContext& context, const json& arguments);
json git_status_arm(const ToolContext& context, const json& arguments);

// Test hook: the limits every arm runs with (the time limit is 300 s otherwise).
void set_command_limits_for_tests(const RunLimits& limits);

}  // namespace tessa::tools
