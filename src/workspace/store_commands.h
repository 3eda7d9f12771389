// The page's commands of this subsystem: chat threads, checkpoints and the preview server's address.
#pragma once

#include "core/commands.h"

namespace tessa::workspace {

void register_store_commands(core::CommandRegistry& registry);

}  // namespace tessa::workspace
