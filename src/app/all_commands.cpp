// The full command table: every subsystem registers its own commands. This is the composition root: the
// services one subsystem hands another are made here (the browser pane's service: its shell and executor).
//
// Process-wide state that is left, and why it is not a service handed down from here:
// - `browser::pane_state()` (browser/pane_state.h): the pane's flags and input counters. Written by GTK
//   input handlers, page commands and agent tools on any thread, read lock-free; atomics, never freed,
//   since the input watch's log thread may read them until the process ends.
// - The browser bridge's waiting requests (browser/page_bridge.cpp) and the engine's waiting dialogs
//   (pi/dialogs.cpp), each a `core::PendingAnswers`: the answer arrives through a page command
//   (browser_result, pi_ui_response) that shares nothing else with the waiting tool run.
// - The installed file dialogs and clipboard (platform/dialogs.cpp): set once by the shell after its
//   window exists, which is after the commands are registered.
// - Once-only library set-ups (HTTP client, signature check): process-global by nature of the libraries.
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
