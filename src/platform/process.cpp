/*
 * Starts children with posix_spawn, each leading its own process group, and tracks them until they
 * are reaped. spawn() makes the pipes, passes the child's ends to the spawn helper and keeps the
 * parent's ends for the take_ methods. Waiting and killing share `reaped_` and `exit_code_`: once
 * the child is reaped, its stored code is returned and waitpid is not called again. Destroying or
 * overwriting a handle whose child is unreaped kills the group.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>

#include "util/error.h"

extern char** environ;

namespace tessa::platform {
namespace {

// An exit with 3 gives 3; a death by SIGKILL (9) gives 128 + 9 = 137, as shells report it.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

struct SpawnAttrs {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnAttrs() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnAttrs() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

pid_t spawn_child(const SpawnOptions& options, int in_read, int out_write, int err_write) {
  SpawnAttrs s;
  // dup2 leaves the new descriptor open across exec while the close-on-exec originals vanish, so
  // the child keeps just its standard streams. A descriptor of -1 means no pipe was asked for.
  if (in_read >= 0)
    posix_spawn_file_actions_adddup2(&s.actions, in_read, 0);
  else
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_write >= 0) {
    posix_spawn_file_actions_adddup2(&s.actions, out_write, 1);
    posix_spawn_file_actions_adddup2(&s.actions, err_write, 2);
  } else {
    posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // The folder changes in the child before exec, so a relative `program` containing a slash is
  // resolved against `cwd`.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, options.cwd.c_str());

  // Own process group, default signal handling and an empty signal mask in the child.
  sigset_t all, none;
  // Ignored signals and the blocked mask would otherwise survive exec, and the child could start
  // deaf to signals this process ignores or blocks.
  sigfillset(&all);
  sigemptyset(&none);
  // Group 0 means a new group whose id is the child's own pid; signal_group() relies on this when
  // it signals `-pid_`.
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** env = environ;
  if (options.env) {
    for (const auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Taken after the last push_back, since growing the vector would move its storage.
    env = envp.data();
  }
  pid_t pid = -1;
  int rc = options.program.find('/') == std::string::npos
               ? posix_spawnp(&pid, options.program.c_str(), &s.actions, &s.attr, argv.data(), env)
               : posix_spawn(&pid, options.program.c_str(), &s.actions, &s.attr, argv.data(), env);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) fail(system_error_text(rc));
  return pid;
}

}  // namespace

ChildProcess ChildProcess::spawn(const SpawnOptions& options) {
  // `pid_` stays -1 until the spawn succeeds, so a throw on the way leaves nothing to kill.
  ChildProcess child;
  util::Fd in_read, out_write, err_write;
  if (options.pipe_input) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) fail(last_system_error());
    in_read.reset(in[0]);
    child.in_.reset(in[1]);
  }
  if (options.pipe_output) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) fail(last_system_error());
    child.out_.reset(out[0]);
    out_write.reset(out[1]);
    if (::pipe2(err, O_CLOEXEC) != 0) fail(last_system_error());
    child.err_.reset(err[0]);
    err_write.reset(err[1]);
  }
  child.pid_ = spawn_child(options, in_read.get(), out_write.get(), err_write.get());
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Ends the child held so far before taking over the other's. The source is left with pid -1,
    // so its destructor signals nobody.
    release();
    pid_ = std::exchange(other.pid_, -1);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    reaped_ = std::exchange(other.reaped_, false);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  // A reaped child's group is not signalled here, so processes it left behind in the group live
  // on.
  if (pid_ > 0 && !reaped_) kill_group();
  in_.reset();
  out_.reset();
  err_.reset();
  pid_ = -1;
}

int ChildProcess::take_stdout() { return out_.release(); }
int ChildProcess::take_stderr() { return err_.release(); }
int ChildProcess::take_stdin() { return in_.release(); }

std::optional<int> ChildProcess::try_wait() {
  if (reaped_) return exit_code_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // Covers a failed check only; with WNOHANG a result of 0 means the child is still running.
  if (r < 0) fail(last_system_error());
  if (r == 0) return std::nullopt;
  reaped_ = true;
  exit_code_ = exit_code_of(status);
  return exit_code_;
}

int ChildProcess::wait() {
  if (reaped_) return exit_code_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) fail(last_system_error());
  reaped_ = true;
  exit_code_ = exit_code_of(status);
  return exit_code_;
}

util::Fd ChildProcess::exit_descriptor() const {
  // After reaping, the pid may belong to an unrelated process, so no descriptor is opened for it.
  if (pid_ <= 0 || reaped_) return util::Fd();
  return util::Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
}

void ChildProcess::signal_group() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);  // the group: the child and whatever it started
  // Addresses the child directly as well, but only while it is unreaped, when its pid cannot have
  // been reused.
  if (!reaped_) ::kill(pid_, SIGKILL);
}

// Blocks until the killed child is reaped. A second call signals the group again but skips the
// wait.
void ChildProcess::kill_group() {
  if (pid_ <= 0) return;
  signal_group();
  if (!reaped_) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
    // If waitpid fails the real status is unknown, so the code for SIGKILL, 128 + 9, is recorded.
    exit_code_ = r > 0 ? exit_code_of(status) : 137;
  }
}

void spawn_detached(const SpawnOptions& options) {
  SpawnOptions quiet = options;
  quiet.pipe_output = false;
  // The thread's share keeps the handle alive until wait() ends; destroying it earlier would kill
  // the running child.
  auto child = std::make_shared<ChildProcess>(ChildProcess::spawn(quiet));
  std::thread([child] {
    try {
      child->wait();
    } catch (...) {
    }
  }).detach();
}

// Gives the first match in PATH order. With "/usr/bin::bin:/bin", the empty entry and "bin" are
// skipped, so only /usr/bin and then /bin are searched.
std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    auto entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (entry.empty() || entry.front() != '/') continue;
    std::filesystem::path candidate = std::filesystem::path(entry) / name;
    struct stat st {};
    // Directories usually carry execute permission too, so the regular-file test is needed beside
    // access().
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

}  // namespace tessa::platform
