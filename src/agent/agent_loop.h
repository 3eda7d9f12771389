// One agent run from the page's request to its final text: settings, provider, model, key,
// workspace and access, the run's provider, tool context and console sink, compaction, the
// conversation and the tool list, then the step loop.
#pragma once

#include <memory>
#include <string>

#include "agent/run_args.h"
#include "core/app_state.h"
#include "core/executor.h"
#include "platform/shell.h"
#include "tools/tool_context.h"

namespace tessa::agent {

// What a run needs from the application: where events go, the shared state and the pools.
struct RunEnvironment {
  platform::Shell* shell = nullptr;
  std::shared_ptr<core::AppState> state;
  core::Executor* executor = nullptr;
  // The tool arms that subsystems above this one serve (engine, browser).
  std::shared_ptr<const tools::ExternalArms> external_arms;
};

// Runs the whole agent loop; gives the run's final text, or throws (the text "cancelled" when
// the run was stopped).
std::string agent_loop(const RunEnvironment& env, const RunAgentArgs& args, AgentMode mode,
                       const core::CancelFlag& cancel_flag);

}  // namespace tessa::agent
