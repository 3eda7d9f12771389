// The page's commands of this subsystem: the connection test.
#pragma once

#include "core/commands.h"

namespace tessa::llm {

void register_llm_commands(core::CommandRegistry& registry);

}  // namespace tessa::llm
