// The agent's engine tools: pi_run, pi_list and pi_install, as arms for the tool dispatcher.
#pragma once

#include "tools/tool_context.h"

namespace tessa::pi {

// Adds the three arms to `arms`.
void add_engine_tool_arms(tools::ExternalArms& arms);

// pi_install: a source outside the catalog is installed only after the user says yes.
json pi_install_arm(const tools::ToolContext& context, const json& arguments);

}  // namespace tessa::pi
