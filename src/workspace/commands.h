// The page's commands of this subsystem: projects, tree, preview, attachments, folder browser, dialogs and clipboard.
#pragma once

#include "app/dispatcher.h"

namespace tessa::workspace {

void register_workspace_commands(app::Dispatcher& dispatcher);

}  // namespace tessa::workspace
