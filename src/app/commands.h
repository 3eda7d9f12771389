// The page's commands of this subsystem: settings, keys, stop_agent, open_external, debug_log.
#pragma once

#include "core/commands.h"

namespace tessa::app {

void register_app_commands(core::CommandRegistry& registry);

}  // namespace tessa::app
