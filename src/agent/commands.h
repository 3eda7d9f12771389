// The page's commands of this subsystem: agent runs.
#pragma once

#include "core/commands.h"
#include "tools/tool_context.h"

namespace tessa::agent {

// `external_arms`: the tools served above this subsystem (none: they answer "{} is not available").
void register_agent_commands(core::CommandRegistry& registry,
                             std::shared_ptr<const tools::ExternalArms> external_arms = nullptr);

}  // namespace tessa::agent
