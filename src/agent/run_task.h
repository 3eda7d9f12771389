// The run task: owns one run from its start to its one end event (completed, cancelled or
// error), restores the session's files when the run was stopped (a notice before "cancelled"
// names the files it could not write back), and releases the session's cancel flag.
#pragma once

#include "agent/agent_loop.h"
#include "agent/run_args.h"

namespace tessa::agent {

// Runs the agent loop with the flag the command registered (`cancel_flag`) and reports its
// outcome; unregisters the flag when done. Never throws.
void run_agent_task(const RunEnvironment& env, const RunAgentArgs& args, AgentMode mode,
                    const core::CancelFlag& cancel_flag);

}  // namespace tessa::agent
