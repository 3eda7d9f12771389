// The full command table: every subsystem registers its own commands.
#include "agent/commands.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "llm/commands.h"
#include "workspace/commands.h"
#include "workspace/store_commands.h"

namespace tessa::app {

void register_all_commands(Dispatcher& dispatcher) {
  register_app_commands(dispatcher);
  workspace::register_workspace_commands(dispatcher);
  workspace::register_store_commands(dispatcher);
  llm::register_llm_commands(dispatcher);
  agent::register_agent_commands(dispatcher);
}

}  // namespace tessa::app
