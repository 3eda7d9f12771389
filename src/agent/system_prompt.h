// The run's system text, by workspace, access scope and mode, and the subagent's system text.
#pragma once

#include <string>

#include "agent/run_args.h"

namespace tessa::agent {

// The top-level system text: base (coding or chat-only), access section, browser section
// (with a workspace only) and the mode's suffix, joined with nothing between them.
std::string build_system_prompt(bool has_workspace, bool full_access, AgentMode mode);

// A subagent's system text, ending with "SUBTASK: " and the description.
std::string build_subagent_prompt(AgentMode mode, bool full_access, const std::string& description);

}  // namespace tessa::agent
