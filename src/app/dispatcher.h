// The command dispatcher: the one door from the page to the program. Each subsystem
// registers its commands (name, sync or async, body); synchronous commands run one at a
// time, in arrival order, on the command thread; asynchronous ones run as tasks on the
// task pool; blocking work goes to the blocking pool. The pools make their threads as work needs them.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/app_state.h"
#include "core/args.h"
#include "core/commands.h"
#include "core/executor.h"
#include "platform/shell.h"
#include "util/json.h"

namespace asio {
class io_context;
}  // namespace asio

namespace tessa::app {

class WorkerPool;
using core::AppState;
using core::Args;
using core::CommandContext;
using core::CommandFn;
using core::Reply;
using core::Runs;

class Dispatcher : public core::CommandRegistry, public core::Executor {
 public:
  Dispatcher(std::shared_ptr<AppState> state, platform::Shell& shell);
  ~Dispatcher() override;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Registers a command. Registering a name twice replaces the earlier body.
  void add(const std::string& name, Runs runs, CommandFn fn) override;
  bool has(const std::string& name) const;
  std::optional<Runs> runs(const std::string& name) const;  // how a command runs; none when not registered
  std::size_t size() const { return table_.size(); }
  std::size_t count(Runs runs) const;

  // Matches `name` exactly; false when it is not a command (the shell answers
  // "Command {} not found"). Otherwise queues the command and answers once through `reply`.
  bool invoke(const std::string& name, json body, Reply reply);

  // Runs a call to completion and returns {ok, answer}: for tests and tessa-invoke.
  std::pair<bool, ordered_json> call(const std::string& name, json body);

  const CommandContext& context() const { return ctx_; }

  // Posts work to the task pool / the blocking pool.
  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> work) override;
  std::size_t threads() const;  // the pools' threads made so far (the command thread aside)

  private:
  struct Entry {
    Runs runs;
    CommandFn fn;
  };
  void run_entry(const std::string& name, const Entry& entry, json body, const Reply& reply);

  CommandContext ctx_;
  std::unordered_map<std::string, Entry> table_;
  std::unique_ptr<asio::io_context> command_loop_;
  std::unique_ptr<WorkerPool> task_pool_;
  std::unique_ptr<WorkerPool> blocking_pool_;
  struct CommandThread;
  std::unique_ptr<CommandThread> command_thread_;
};

// Registers every command of every subsystem (defined in all_commands.cpp).
void register_all_commands(Dispatcher& dispatcher);

}  // namespace tessa::app
