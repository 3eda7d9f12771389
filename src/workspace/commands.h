// The page's commands of this subsystem: projects, tree, preview, attachments, folder browser, dialogs and clipboard.
#pragma once

#include "core/commands.h"

namespace tessa::workspace {

void register_workspace_commands(core::CommandRegistry& registry);

}  // namespace tessa::workspace
