/*
 * Wraps agent_loop so that its result or exception becomes a closing event. A return gives
 * completed, the cancelled error gives cancelled after an attempt to restore the session's files,
 * and other exceptions give error with no restore here. The cancel flag and the checkpoint session
 * are dealt with after that event.
 */
#include "agent/run_task.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent/events.h"
#include "agent/loop_context.h"
#include "workspace/checkpoints.h"

namespace tessa::agent {
namespace {

// Undoes the session's recorded file changes; gives the paths that could not be restored, each
// with its reason, or a single entry for a checkpoint that could not be read.
std::vector<std::string> restore_session_files(const std::string& session_id) {
  std::vector<std::string> failed;
  try {
    const auto outcome = workspace::restore_run_checkpoint(workspace::checkpoints_dir(), session_id);
    for (const auto& f : outcome.failures) failed.push_back(fmt::format("{} ({})", f.path, f.error));
  } catch (const std::exception& e) {
    failed.push_back(e.what());
  }
  return failed;
}

}  // namespace

void run_agent_task(const RunEnvironment& env, const RunAgentArgs& args, AgentMode mode,
                    const core::CancelFlag& cancel_flag) {
  const std::string& session = args.sessionId;
  try {
    const std::string summary = agent_loop(env, args, mode, cancel_flag);
    emit_agent_event(env.shell, completed_event(session, summary));
  } catch (const std::exception& e) {
    if (is_cancelled(e)) {
      // Restoring comes before the cancelled event, so whoever receives that event finds the
      // restore attempt already over.
      const auto failed = restore_session_files(session);
      if (!failed.empty())
        emit_agent_event(env.shell, notice_event(session, fmt::format("Stopping could not restore every file: {}",
                                                                       fmt::join(failed, "; "))));
      emit_agent_event(env.shell, cancelled_event(session));
    } else {
      emit_agent_event(env.shell, error_event(session, e.what()));
    }
  } catch (...) {
    emit_agent_event(env.shell, error_event(session, "unknown error"));
  }
  env.state->remove_session_cancel_flag(session);
  // The checkpoint session is ended only when no flag is found for the session after the removal;
  // a flag still registered there keeps it open.
  if (!env.state->find_cancel_flag(session)) workspace::end_checkpoint_session(workspace::checkpoints_dir(), session);
}

}  // namespace tessa::agent
