// The page's commands of this subsystem: settings, keys, stop_agent, open_external, debug_log.
#pragma once

#include "app/dispatcher.h"

namespace tessa::app {

void register_app_commands(app::Dispatcher& dispatcher);

}  // namespace tessa::app
