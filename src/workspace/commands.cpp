#include "workspace/commands.h"

namespace tessa::workspace {

void register_workspace_commands(app::Dispatcher& dispatcher) { (void)dispatcher; }

}  // namespace tessa::workspace
