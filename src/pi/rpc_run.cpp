/*
 * Runs one engine process per call and turns its event stream into a single JSON result or a
 * thrown error. A local EngineRun starts the process, gives each output pipe to a reader thread,
 * writes the prompt, then takes events from a shared channel until the run settles, is refused or
 * the channel closes. The calling thread handles the events and questions; the readers hold their
 * objects through shared pointers, so they may outlive the run. A normal end goes through
 * finish(), which joins the readers; an exception before that leaves the clean-up to the
 * destructor, which detaches them.
 */
#include "pi/rpc_run.h"

#include <unistd.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <thread>

#include "pi/dialogs.h"
#include "pi/engine_process.h"
#include "pi/locator.h"
#include "pi/mailbox.h"
#include "pi/rpc_events.h"
#include "pi/runner.h"
#include "tools/dispatcher.h"
#include "util/error.h"
#include "util/text.h"

namespace tessa::pi {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(50);

// The console-line sink as the standard-error reader holds it. A run that leaves without joining
// the reader cuts it off first: what the engine's strays still write afterwards reaches nothing
// the caller owned.
class StderrSink {
 public:
  explicit StderrSink(tools::ConsoleLineSink sink) : sink_(std::move(sink)) {}

  // The sink is called with the lock held, so once cut_off() returns, no call is still running and
  // none can start.
  void line(const std::string& stream, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (sink_) sink_(stream, text);
  }
  void cut_off() {
    std::lock_guard lock(mutex_);
    sink_ = nullptr;
  }

 private:
  std::mutex mutex_;
  tools::ConsoleLineSink sink_;
};

class EngineRun {
 public:
  EngineRun(const tools::ToolContext& context, const RpcLimits& limits) : context_(context), limits_(limits) {}

  // A run that threw before finish() had joined the readers is cleaned up here. finish() sets
  // stdin_fd_ to -1 after closing it, so the descriptor is not closed twice.
  ~EngineRun() {
    if (!finished_) abandon();
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
  }

  json run(const std::string& prompt, const std::optional<std::string>& model) {
    const auto found = find_engine();
    if (!found) fail(kEngineNotFound);
    const EngineCommand command = engine_command(*found);
    std::vector<std::string> args = {"--mode", "rpc", "--no-session"};
    if (model) {
      args.push_back("--model");
      args.push_back(*model);
    }
    try {
      engine_.emplace(command, args, context_.workspace_root, true);
    } catch (const Error&) {
      finished_ = true;
      throw;
    }
    platform::ChildProcess& child = engine_->child();
    stdin_fd_ = child.take_stdin();
    channel_ = std::make_shared<EventChannel>();
    out_reader_ = std::thread(engine_stdout_reader, child.take_stdout(), channel_);
    LineSink err_lines;
    if (context_.console_line_sink) {
      stderr_sink_ = std::make_shared<StderrSink>(context_.console_line_sink);
      err_lines = [sink = stderr_sink_](const std::string& stream, const std::string& line) {
        sink->line(stream, line);
      };
    }
    // Started even without a sink: the pipe must be drained, or an engine that writes much to
    // standard error would block.
    err_reader_ = std::thread(engine_reader_thread, child.take_stderr(), std::move(err_lines),
                              std::make_shared<OutputBuffer>(), "stderr");

    // The deadline holds from the start: an engine that reads nothing cannot hold the prompt's write.
    deadline_ = Clock::now() + limits_.deadline;
    const WaitCheck check = [this] { check_stop(); };
    write_engine_line(stdin_fd_, json{{"id", "req-prompt"}, {"message", prompt}, {"type", "prompt"}}, check);

    EngineRpcState state;
    const DialogFn dialog = [&](const json& event) {
      engine_dialog_request(parse_engine_ui_request(event), stdin_fd_, context_.shell, context_.cancel_flag,
                            deadline_, check);
    };
    for (;;) {
      check_stop();
      json event;
      const auto got = channel_->receive(kPoll, event);
      // 50 ms without an event leads back to check_stop(), so a silent engine cannot hide a stop
      // or a passed deadline.
      if (got == EventChannel::Got::Nothing) continue;
      // An end of output without a settled event is not yet a failure: finish() then judges by the
      // exit code.
      if (got == EventChannel::Got::Closed) break;
      const EventOutcome outcome = handle_engine_event(state, event, context_.console_line_sink, dialog);
      if (outcome == EventOutcome::Refused) fail(fmt::format("the engine refused the task: {}", *state.refused));
      if (outcome == EventOutcome::Settled) break;
    }
    return finish(state);
  }

 private:
  // Stop and the deadline end the run wherever it waits.
  void check_stop() const {
    if (context_.cancelled()) fail("cancelled");
    if (Clock::now() > deadline_)
      fail(fmt::format("the engine timed out after {}s",
                       std::chrono::duration_cast<std::chrono::seconds>(limits_.deadline).count()));
  }

  // Every failure: the engine and all it started are ended; the readers end with its pipes, but
  // from here on they reach neither the run nor the caller's sink.
  void abandon() {
    finished_ = true;
    if (channel_) channel_->leave();
    if (stderr_sink_) stderr_sink_->cut_off();
    if (engine_) engine_->end();
    // Detached, not joined: a process that still held a pipe open would keep a join waiting.
    if (out_reader_.joinable()) out_reader_.detach();
    if (err_reader_.joinable()) err_reader_.detach();
  }

  // Gives the engine's own exit code, 1 when it outlived the grace time and was ended, or none
  // when the wait itself failed. The time is limits_.grace, counted from this call and separate
  // from deadline_.
  std::optional<int> wait_engine_with_deadline() {
    platform::ChildProcess& child = engine_->child();
    const auto until = Clock::now() + limits_.grace;
    try {
      for (;;) {
        if (auto code = child.try_wait()) return code;
        if (Clock::now() >= until) break;
        std::this_thread::sleep_for(kPoll);
      }
    } catch (const Error&) {
      engine_->end();
      return std::nullopt;
    }
    engine_->end();
    return 1;
  }

  json finish(const EngineRpcState& state) {
    ::close(stdin_fd_);
    // The number may be reused by another open file, so the destructor must not close it again.
    stdin_fd_ = -1;
    const std::optional<int> code = wait_engine_with_deadline();
    channel_->leave();
    // What the engine left running would hold the pipes open.
    engine_->end();
    // Joined only after end(), since a reader returns when its pipe closes. After both joins the
    // sink gets no more lines, so it needs no cut_off() here.
    out_reader_.join();
    err_reader_.join();
    finished_ = true;
    const std::string text(util::cut_chars(engine_final_text(state), kOutputChars));
    const int exit_code = code.value_or(-1);
    // Tested before settled, because an aborted run can be both settled and failed.
    if (state.failure) fail(fmt::format("the delegated agent failed: {}", *state.failure));
    // A settled run succeeds whatever its exit code: one ended after the grace time returns
    // "exitCode" 1 with "ok" true. An unsettled run needs code 0; with code 2, or after a failed
    // wait (shown as -1), it fails.
    if (!(state.settled || (code && *code == 0)))
      fail(fmt::format("the delegated agent exited with code {}: {}", exit_code, util::trim(text)));
    return json{{"exitCode", exit_code}, {"ok", true}, {"output", text}};
  }

  const tools::ToolContext& context_;
  const RpcLimits limits_;
  std::optional<EngineProcess> engine_;
  int stdin_fd_ = -1;
  std::shared_ptr<EventChannel> channel_;
  std::shared_ptr<StderrSink> stderr_sink_;
  // Destroying a joinable std::thread terminates the process, so each way out has to join or
  // detach both readers.
  std::thread out_reader_;
  std::thread err_reader_;
  Clock::time_point deadline_;
  bool finished_ = false;
};

}  // namespace

json run_engine_rpc(const tools::ToolContext& context, const json& arguments, const RpcLimits& limits) {
  const std::string prompt = tools::required_string_arg(arguments, "prompt");
  std::optional<std::string> model;
  // A model that is missing, blank or not a string is left out, and no "--model" argument is
  // passed.
  if (arguments.is_object()) {
    auto it = arguments.find("model");
    if (it != arguments.end() && it->is_string()) {
      std::string trimmed = util::trim(it->get<std::string>());
      if (!trimmed.empty()) model = std::move(trimmed);
    }
  }
  if (util::trim(prompt).empty()) fail("pi_run requires a prompt");
  EngineRun run(context, limits);
  return run.run(prompt, model);
}

}  // namespace tessa::pi
