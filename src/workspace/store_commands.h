// The page's commands of this subsystem: chat threads, checkpoints and the preview server's address.
#pragma once

#include "app/dispatcher.h"

namespace tessa::workspace {

void register_store_commands(app::Dispatcher& dispatcher);

}  // namespace tessa::workspace
