// Helpers for tests that run real programs with windows: a private X server (Xvfb on a display it
// chooses itself) with a window manager, and child programs in their own process group that are
// always ended with everything they started.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/files.h"
#include "fixtures/wait.h"

extern char** environ;

namespace tessa::testing {

using Env = std::map<std::string, std::string>;

// A child process in its own process group; the whole group is ended with it.
class Child {
 public:
  // `env` replaces the environment; `out` and `err` receive the standard streams (empty: /dev/null).
  Child(const std::vector<std::string>& argv, const Env& env, const std::filesystem::path& out = {},
        const std::filesystem::path& err = {}, int extra_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.empty() ? "/dev/null" : err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("could not start " + argv[0]);
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit code once the process has ended within `timeout` (128 + N for a signal), else none.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    if (code_) return code_;
    wait_until([this] { return reap(WNOHANG); }, timeout, std::chrono::milliseconds(20));
    return code_;
  }

  // Ends the process group: SIGTERM, then SIGKILL after a grace period.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    if (!wait_exit(std::chrono::seconds(3))) {
      ::kill(-pid_, SIGKILL);
      reap(0);
    }
    ::kill(-pid_, SIGKILL);  // anything the process started in its group
    pid_ = -1;
  }

 private:
  bool reap(int flags) {
    if (code_) return true;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, flags);
    if (r != pid_) return false;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  pid_t pid_ = -1;
  std::optional<int> code_;
};

// Xvfb on a display number it picks (-displayfd); ended with everything it started.
// A display number no X server here uses. Xvfb's own choice (-displayfd alone) goes by the lock files in /tmp,
// which X servers of other sessions on this machine may not share with us, while X clients reach a server by
// the abstract socket "/tmp/.X11-unix/X<n>" first: a display whose abstract socket is taken would be someone
// else's. The number is free when we can bind that socket (let go again at once for Xvfb).
inline int free_display() {
  const int start = 100 + static_cast<int>(std::random_device{}() % 800);
  for (int i = 0; i < 800; ++i) {
    const int n = 100 + (start - 100 + i) % 800;
    const std::string number = std::to_string(n);
    if (std::filesystem::exists("/tmp/.X" + number + "-lock") || std::filesystem::exists("/tmp/.X11-unix/X" + number))
      continue;
    const std::string name = "/tmp/.X11-unix/X" + number;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());  // sun_path[0] stays 0: the abstract namespace
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr),
                                         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0;
    if (fd >= 0) ::close(fd);
    if (bound) return n;
  }
  throw std::runtime_error("no free X display number");
}

class Xvfb {
 public:
  explicit Xvfb(const std::string& screen = "1600x1000x24") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    server_ = std::make_unique<Child>(
        // -noreset: an X server resets when its last client leaves and drops then every connection still in
        // its setup, so a probe that comes and goes (xprop) would cut off a client connecting at the same moment.
        std::vector<std::string>{"Xvfb", ":" + std::to_string(free_display()), "-displayfd", "3", "-noreset", "-screen",
                                 "0", screen, "-nolisten", "tcp"},
        Env{{"PATH", "/usr/bin:/bin"}}, "", "", fds[1]);
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;
  }

  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Child> server_;
  std::string display_;
};

// An X session: Xvfb with openbox as the window manager.
class XSession {
 public:
  XSession() : xvfb_(std::make_unique<Xvfb>()), display_(xvfb_->display()) {
    wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"}, base_env());
    wait_until([this] { return !run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).empty() &&
                               run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos; },
               std::chrono::seconds(5));
  }
  ~XSession() {
    wm_.reset();
    xvfb_.reset();
  }

  const std::string& display() const { return display_; }
  // No session bus: GLib would otherwise start one (and an accessibility bus) that outlives the test.
  Env base_env() const {
    return {{"PATH", "/usr/bin:/bin"},
            {"DISPLAY", display_},
            {"NO_AT_BRIDGE", "1"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessa-test-bus"}};
  }

  // Runs an X tool on this display and returns its standard output.
  std::string run(const std::vector<std::string>& argv) const {
    std::string command = "DISPLAY=" + display_;
    for (const auto& a : argv) command += " '" + a + "'";
    command += " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[512];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
      ::pclose(pipe);
    }
    return out;
  }

  // The X ids of top-level windows titled exactly `title`.
  std::vector<std::string> windows_named(const std::string& title) const {
    std::vector<std::string> ids;
    std::istringstream lines(run({"xdotool", "search", "--name", "^" + title + "$"}));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) ids.push_back(line);
    }
    return ids;
  }

  // The application windows titled `title`: those of a real size (GDK's hidden leader window has the
  // same title and a 10 x 10 size).
  std::vector<std::string> app_windows(const std::string& title) const {
    std::vector<std::string> ids;
    for (const auto& id : windows_named(title)) {
      if (geometry(id).width >= 100) ids.push_back(id);
    }
    return ids;
  }

  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
  };
  Geometry geometry(const std::string& id) const {
    Geometry g;
    std::istringstream lines(run({"xwininfo", "-id", id}));
    for (std::string line; std::getline(lines, line);) {
      auto value = [&](const char* key, int& out) {
        const auto at = line.find(key);
        if (at != std::string::npos) out = std::atoi(line.c_str() + at + std::strlen(key));
      };
      value("Absolute upper-left X:", g.x);
      value("Absolute upper-left Y:", g.y);
      value("Width:", g.width);
      value("Height:", g.height);
      if (line.find("Map State: IsViewable") != std::string::npos) g.viewable = true;
    }
    return g;
  }

  // The id of the window that has the focus, as the window manager reports it.
  std::string active_window() const {
    std::string id = run({"xdotool", "getactivewindow"});
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
  }

  // Whether a window titled `title` is mapped on screen.
  bool viewable(const std::string& title) const {
    for (const auto& id : app_windows(title)) {
      if (geometry(id).viewable) return true;
    }
    return false;
  }

 private:
  std::unique_ptr<Xvfb> xvfb_;
  std::string display_;
  std::unique_ptr<Child> wm_;
};

}  // namespace tessa::testing
