// The page's commands of this subsystem: agent runs.
#pragma once

#include "core/commands.h"

namespace tessa::agent {

void register_agent_commands(core::CommandRegistry& registry);

}  // namespace tessa::agent
