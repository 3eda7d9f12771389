#include "agent/commands.h"

namespace tessa::agent {

void register_agent_commands(app::Dispatcher& dispatcher) { (void)dispatcher; }

}  // namespace tessa::agent
