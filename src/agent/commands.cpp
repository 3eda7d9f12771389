#include "agent/commands.h"

#include "agent/run_args.h"
#include "agent/run_task.h"
#include "workspace/checkpoints.h"

namespace tessa::agent {

void register_agent_commands(core::CommandRegistry& registry,
                             std::shared_ptr<const tools::ExternalArms> external_arms) {
  registry.add("run_agent_cmd", core::Runs::Async, [external_arms](const core::Args& args,
                                                                   const core::CommandContext& ctx) {
    RunAgentArgs run = args.record("args", run_agent_args_from_json);
    const AgentMode mode = mode_from_profile(run.profile);
    run.profile.reset();
    // The session id names the session's checkpoint file, so one that could name another file
    // (an empty id, "../settings") starts no run.
    workspace::check_session_id(run.sessionId);
    // The flag is registered before the answer, so a Stop sent right after it is never lost.
    core::CancelFlag flag = ctx.state->session_cancel_flag(run.sessionId);
    RunEnvironment env{ctx.shell, ctx.state, ctx.executor, external_arms};
    // A run waits on the network and on tools for its whole length, so it holds a thread of the
    // blocking pool rather than one of the few task threads that every asynchronous command shares.
    ctx.executor->spawn_blocking([env, run = std::move(run), mode, flag] { run_agent_task(env, run, mode, flag); });
    return ordered_json(nullptr);
  });
}

}  // namespace tessa::agent
