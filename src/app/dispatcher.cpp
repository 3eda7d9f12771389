/*
 * Looks up a command by name, queues it on the thread or pool its registration asks for, and sends
 * the handler's answer or error text through the reply. The table has no lock, so registration
 * must be finished before other threads use it. Handlers share one context, through which they can
 * also post further work to the two pools.
 */
#include "app/dispatcher.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <thread>

#include "app/worker_pool.h"

#include "util/text.h"

namespace tessa::app {

// The pools' limits: tasks run on up to one thread per core (at least 4), blocking work on up to 64.
// Their threads are made as work arrives.
const std::size_t kTaskThreads = std::max(4u, std::thread::hardware_concurrency());
constexpr std::size_t kBlockingThreads = 64;

// The longest error text a command answers; a longer one (quoting some outside input) is cut.
constexpr std::size_t kErrorTextLimit = 16384;

// The guard keeps the loop's `run` from returning while no command is queued.
struct Dispatcher::CommandThread {
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::thread thread;
};

Dispatcher::Dispatcher(std::shared_ptr<AppState> state, platform::Shell& shell)
    : command_loop_(std::make_unique<asio::io_context>()),
      task_pool_(std::make_unique<WorkerPool>(kTaskThreads)),
      blocking_pool_(std::make_unique<WorkerPool>(kBlockingThreads)) {
  // The context is filled before the command thread starts. It holds a plain pointer to the shell,
  // which must therefore outlive the dispatcher.
  ctx_.state = std::move(state);
  ctx_.shell = &shell;
  ctx_.executor = this;
  // Braced members are initialized in order, so the guard exists before the thread calls `run`;
  // otherwise an empty loop could end at once.
  command_thread_ = std::make_unique<CommandThread>(
      CommandThread{asio::make_work_guard(*command_loop_), std::thread([this] { command_loop_->run(); })});
}

// `stop` lets the handler in progress finish but leaves queued synchronous commands unrun. The
// command thread is joined before the pools because that last handler may still post work to them.
Dispatcher::~Dispatcher() {
  command_thread_->guard.reset();
  command_loop_->stop();
  command_thread_->thread.join();
  task_pool_->join();
  blocking_pool_->join();
}

void Dispatcher::add(const std::string& name, Runs runs, CommandFn fn) {
  table_[name] = Entry{runs, std::move(fn)};
}

bool Dispatcher::has(const std::string& name) const { return table_.count(name) != 0; }

std::optional<Runs> Dispatcher::runs(const std::string& name) const {
  auto it = table_.find(name);
  if (it == table_.end()) return std::nullopt;
  return it->second.runs;
}

std::size_t Dispatcher::count(Runs runs) const {
  std::size_t n = 0;
  for (const auto& [name, entry] : table_)
    if (entry.runs == runs) ++n;
  return n;
}

void Dispatcher::run_entry(const std::string& name, const Entry& entry, json body, const Reply& reply) {
  bool ok = false;
  ordered_json answer;
  try {
    Args args(name, std::move(body));
    answer = entry.fn(args, ctx_);
    ok = true;
  } catch (const std::exception& e) {
    answer = util::cut_with_length(e.what(), kErrorTextLimit);
  } catch (...) {
    answer = "unknown error";
  }
  // Called outside the try block, so an exception from the reply itself cannot lead to a second
  // answer.
  reply(ok, answer);
}

bool Dispatcher::invoke(const std::string& name, json body, Reply reply) {
  auto it = table_.find(name);
  if (it == table_.end()) return false;
  // Pointers to elements of an unordered_map survive rehashing, so the queued job may keep this
  // one. Registering the name again would overwrite the entry in place.
  const Entry* entry = &it->second;
  auto job = [this, name, entry, body = std::move(body), reply = std::move(reply)]() mutable {
    run_entry(name, *entry, std::move(body), reply);
  };
  if (entry->runs == Runs::Sync)
    asio::post(*command_loop_, std::move(job));
  else
    task_pool_->post(std::move(job));
  return true;
}

// Blocks until the reply comes. Calling a Sync command this way from the command thread would wait
// forever on the thread it occupies.
std::pair<bool, ordered_json> Dispatcher::call(const std::string& name, json body) {
  // A promise cannot be copied but a reply can, hence the shared pointer.
  auto done = std::make_shared<std::promise<std::pair<bool, ordered_json>>>();
  auto future = done->get_future();
  if (!invoke(name, std::move(body), [done](bool ok, const ordered_json& v) { done->set_value({ok, v}); }))
    return {false, ordered_json("Command " + name + " not found")};
  return future.get();
}

void Dispatcher::spawn(std::function<void()> task) { task_pool_->post(std::move(task)); }
void Dispatcher::spawn_blocking(std::function<void()> work) { blocking_pool_->post(std::move(work)); }

std::size_t Dispatcher::threads() const { return task_pool_->threads() + blocking_pool_->threads(); }

}  // namespace tessa::app
