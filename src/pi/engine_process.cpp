/*
 * Starts an engine as a child process and keeps a process-wide table from each engine's mark to
 * its process group. The constructor makes the mark, hands it to start for the child's
 * environment, and lists the engine only once the spawn has succeeded, so a failed start leaves no
 * entry. end kills and unlists one engine; end_all_engines works from the table alone, without the
 * EngineProcess objects.
 */
#include "pi/engine_process.h"

#include <signal.h>

#include <map>
#include <mutex>

#include "platform/process_marks.h"
#include "util/error.h"
#include "workspace/paths.h"

namespace tessa::pi {
namespace {

constexpr const char* kMarkName = "TESSARIVOLTA_ENGINE_RUN";

// The running engines: mark to process group.
class RunningEngines {
 public:
  void add(const std::string& mark, pid_t group) {
    std::lock_guard lock(mutex_);
    engines_[mark] = group;
  }
  void remove(const std::string& mark) {
    std::lock_guard lock(mutex_);
    engines_.erase(mark);
  }
  // Returns a copy, so the lock is not held while end_all_engines sends its signals.
  std::map<std::string, pid_t> all() const {
    std::lock_guard lock(mutex_);
    return engines_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, pid_t> engines_;
};

RunningEngines& running_engines() {
  static auto* engines = new RunningEngines();  // lives until the process ends
  return *engines;
}

platform::ChildProcess start(const EngineCommand& command, const std::vector<std::string>& args,
                             const std::filesystem::path& folder, bool pipe_input, const std::string& mark) {
  // A NUL would cut an argument short where the system reads it: such a one is refused whole.
  for (const auto& arg : args)
    if (arg.find('\0') != std::string::npos) fail("an argument for the engine holds a NUL character");
  platform::SpawnOptions options;
  options.program = command.program.string();
  options.args = command.leading_args;
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.cwd = workspace::usable_dir(folder);
  options.pipe_input = pipe_input;
  options.env = platform::environment_with(mark);
  try {
    return platform::ChildProcess::spawn(options);
  } catch (const Error& e) {
    fail(engine_start_failed(command.program, e.what()));
  }
}

}  // namespace

// mark_ is declared before child_ and so is initialised first; start reads it, and swapping the
// two fields would pass it an unbuilt string.
EngineProcess::EngineProcess(const EngineCommand& command, const std::vector<std::string>& args,
                             const std::filesystem::path& folder, bool pipe_input)
    : mark_(platform::new_process_mark(kMarkName)), child_(start(command, args, folder, pipe_input, mark_)) {
  running_engines().add(mark_, child_.pid());
}

EngineProcess::~EngineProcess() { end(); }

void EngineProcess::end() {
  // A second call, such as the destructor's after an explicit end, must not signal again: the
  // reaped process's number may belong to another process by then.
  if (ended_) return;
  ended_ = true;
  child_.kill_group();
  platform::kill_marked_processes(mark_);
  running_engines().remove(mark_);
}

void end_all_engines() {
  // A negative number makes kill address the whole process group instead of one process.
  for (const auto& [mark, group] : running_engines().all()) {
    ::kill(-group, SIGKILL);
    platform::kill_marked_processes(mark);
  }
}

std::size_t running_engine_count() { return running_engines().all().size(); }

}  // namespace tessa::pi
