// Child processes the Linux way: posix_spawn into a process group of their own, standard
// input from /dev/null (or a pipe the caller writes), standard output and error on pipes, every descriptor close-on-exec,
// and the whole group killed on cancel or time-out.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/fd.h"

namespace tessa::platform {

struct SpawnOptions {
  std::string program;                // a name looked up on PATH, or a path
  std::vector<std::string> args;      // arguments after the program name
  std::filesystem::path cwd;          // working folder; empty = inherit
  bool pipe_output = true;            // false: stdout/stderr go to /dev/null
  bool pipe_input = false;            // true: stdin is a pipe whose write end take_stdin() gives
  std::optional<std::vector<std::string>> env;  // KEY=VALUE list; nullopt = inherit
};

class ChildProcess {
 public:
  // Starts the child. Throws tessa::Error with the system's text when it cannot start
  // (program not found, working folder missing, ...).
  static ChildProcess spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills the group and reaps the child if it is still running

  pid_t pid() const { return pid_; }

  // The read ends of the output pipes; the caller takes them over (-1 once taken).
  int take_stdout();
  int take_stderr();
  // The write end of the input pipe (with pipe_input; -1 otherwise or once taken).
  int take_stdin();

  // Exit code when the child has ended (a death by signal N gives 128+N), else nullopt.
  // Throws tessa::Error with the system's text when the check itself fails.
  std::optional<int> try_wait();

  // Waits for the child to end and gives its exit code.
  int wait();

  // A descriptor that becomes readable once the child has ended (a process descriptor, for poll),
  // or an empty one where the system gives none.
  util::Fd exit_descriptor() const;

  // SIGKILL to the child's whole process group, then reaps the child. Safe to call twice.
  void kill_group();
  // The same SIGKILL without the wait; kill_group() afterwards reaps.
  void signal_group();

  bool exited() const { return reaped_; }

 private:
  ChildProcess() = default;
  void release();

  pid_t pid_ = -1;
  util::Fd in_;
  util::Fd out_;
  util::Fd err_;
  bool reaped_ = false;
  int exit_code_ = 0;
};

// Starts a program detached from us (own process group, no pipes) and reaps it in the
// background. Throws tessa::Error when it cannot start.
void spawn_detached(const SpawnOptions& options);

// Whether an executable named `name` is on PATH (absolute entries only).
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace tessa::platform
