// The page's commands of this subsystem: agent runs.
#pragma once

#include "app/dispatcher.h"

namespace tessa::agent {

void register_agent_commands(app::Dispatcher& dispatcher);

}  // namespace tessa::agent
