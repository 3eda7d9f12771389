#include "app/commands.h"

namespace tessa::app {

void register_app_commands(app::Dispatcher& dispatcher) { (void)dispatcher; }

}  // namespace tessa::app
