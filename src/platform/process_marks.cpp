#include "platform/process_marks.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "util/fd.h"

extern char** environ;

namespace tessa::platform {
namespace {

// Whether the NUL-separated environment of `pid` holds `mark` as one whole entry. A process that
// has ended (a zombie) has no environment left to read.
bool holds_mark(pid_t pid, std::string_view mark) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
  const util::Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  // Entries are matched as they stream past: only the entry being read is held.
  std::string entry;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\0') {
        if (entry == mark) return true;
        entry.clear();
      } else if (entry.size() <= mark.size()) {
        entry.push_back(buf[i]);
      }
    }
  }
  return entry == mark;
}

}  // namespace

std::string new_process_mark(std::string_view name) {
  static std::atomic<unsigned long> count{0};
  return std::string(name) + "=" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

std::vector<std::string> environment_with(const std::string& mark) {
  const std::string_view prefix = std::string_view(mark).substr(0, mark.find('=') + 1);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::string_view(*e).substr(0, prefix.size()) != prefix) env.emplace_back(*e);
  }
  env.push_back(mark);
  return env;
}

std::vector<pid_t> marked_processes(const std::string& mark) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  const pid_t self = ::getpid();
  while (const dirent* d = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(d->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    if (holds_mark(static_cast<pid_t>(pid), mark)) found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return found;
}

void kill_marked_processes(const std::string& mark, std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const auto found = marked_processes(mark);
    if (found.empty()) return;
    for (const pid_t pid : found) ::kill(pid, SIGKILL);
    if (std::chrono::steady_clock::now() >= until) return;
    // A killed process keeps its environment until it has finished dying.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace tessa::platform
