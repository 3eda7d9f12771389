/*
 * Turns tool arguments into child processes. Each arm builds an argument vector and hands it to
 * one helper, which fills a request from the tool context and runs it under limits shared by all
 * arms and guarded by a mutex.
 */
#include "tools/command_tools.h"

#include <mutex>

#include "tools/dispatcher.h"

namespace tessa::tools {
namespace {

std::mutex limits_mutex;
RunLimits limits;

RunLimits current_limits() {
  // Returns a copy, so the mutex is not held while a command runs.
  std::lock_guard lock(limits_mutex);
  return limits;
}

json run(const ToolContext& context, std::string program, std::vector<std::string> args) {
  ProcessRequest request;
  request.program = std::move(program);
  request.args = std::move(args);
  request.cwd = context.workspace_root;
  request.cancel = context.cancel_flag;
  if (context.console_line_sink) {
    // The sink is captured by value because the runner's reader threads are detached and may still
    // call it after the run has returned.
    request.sink = [sink = context.console_line_sink](std::string_view stream, std::string_view line) {
      sink(std::string(stream), std::string(line));
    };
  }
  return json(run_hidden_process(request, current_limits()));
}

json git(const ToolContext& context, std::vector<std::string> args) { return run(context, "git", std::move(args)); }

}  // namespace

void set_command_limits_for_tests(const RunLimits& l) {
  std::lock_guard lock(limits_mutex);
  limits = l;
}

json run_command_arm(const ToolContext& context, const json& arguments) {
  auto command = required_string_arg(arguments, "command");
  return run(context, "/bin/bash", {"--noprofile", "--norc", "-c", std::move(command)});
}

json git_init_arm(const ToolContext& context, const json&) { return git(context, {"init"}); }
json git_add_all_arm(const ToolContext& context, const json&) { return git(context, {"add", "-A"}); }
json git_status_arm(const ToolContext& context, const json&) {
  // The override holds for this one call and keeps status from using a file-system monitor set in
  // the repository's configuration.
  return git(context, {"-c", "core.fsmonitor=false", "status", "--short"});
}
json git_commit_arm(const ToolContext& context, const json& arguments) {
  auto message = required_string_arg(arguments, "message");
  // The message is an argument of its own, so quotes and line breaks in it need no escaping.
  return git(context, {"commit", "-m", std::move(message)});
}

}  // namespace tessa::tools
