// The full command table: every subsystem registers its own commands.
#include "agent/commands.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "browser/commands.h"
#include "browser/design.h"
#include "browser/computer_use.h"
#include "browser/page_bridge.h"
#include "config/update_commands.h"
#include "llm/commands.h"
#include "pi/commands.h"
#include "pi/tool_arms.h"
#include "workspace/commands.h"
#include "workspace/store_commands.h"

namespace tessa::app {

void register_all_commands(Dispatcher& dispatcher) {
  register_app_commands(dispatcher);
  workspace::register_workspace_commands(dispatcher);
  workspace::register_store_commands(dispatcher);
  llm::register_llm_commands(dispatcher);
  auto arms = std::make_shared<tools::ExternalArms>();
  browser::add_browser_tool_arms(*arms);
  pi::add_engine_tool_arms(*arms);
  agent::register_agent_commands(dispatcher, std::move(arms));
  browser::register_browser_result_command(dispatcher);
  browser::register_browser_commands(
      dispatcher, std::make_shared<browser::PaneService>(browser::PaneService{*dispatcher.context().shell, dispatcher}));
  browser::register_design_commands(dispatcher);
  config::register_update_commands(dispatcher);
  pi::register_pi_commands(dispatcher);
}

}  // namespace tessa::app
