#include "workspace/store_commands.h"

namespace tessa::workspace {

void register_store_commands(app::Dispatcher& dispatcher) { (void)dispatcher; }

}  // namespace tessa::workspace
