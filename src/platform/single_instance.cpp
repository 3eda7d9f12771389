/*
 * Makes the first process to claim a folder the owner of a listening Unix socket there, and lets
 * later processes pass it their working folder and arguments. A claim locks a file, tries to
 * connect, and then either sends one JSON message and returns null, or clears a stale socket file,
 * binds and listens. The owner takes one connection per call and reads until the sender shuts down
 * its writing side, then answers with a single byte. Both sides wait through the same poll helper
 * and timeout constant.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/known_folders.h"
#include "util/error.h"
#include "util/fd.h"
#include "util/json.h"

namespace tessa::platform {
namespace {

using util::Fd;

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kIoTimeoutMs = 2000;

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating NUL must fit too, so a path exactly as long as sun_path is refused.
  if (text.size() >= sizeof(addr.sun_path)) fail("the instance socket path is too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// A hang-up or socket error also counts as ready; the send or recv that follows reports it.
bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// Sends the hand-over and waits briefly for the running copy's acknowledgement.
void send_hand_over(int fd, const HandOver& mine) {
  const std::string message = util::dump_compact(json{{"cwd", mine.cwd}, {"args", mine.args}}) + "\n";
  std::size_t sent = 0;
  while (sent < message.size()) {
    if (!wait_for(fd, POLLOUT, kIoTimeoutMs)) return;
    // A send may take only part of the message, so the loop goes on from `sent`. MSG_NOSIGNAL
    // turns a closed peer into an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char ack;
  if (wait_for(fd, POLLIN, kIoTimeoutMs)) (void)::recv(fd, &ack, 1, 0);
}

}  // namespace

std::filesystem::path single_instance_dir() {
  auto dir = user_temp_dir();
  ::chmod(dir.c_str(), 0700);
  return dir;
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::filesystem::path& dir, const HandOver& mine) {
  const auto socket_path = dir / "instance.sock";
  const auto addr = address_of(socket_path);

  // Two copies starting together take turns: the lock covers the look for a running copy and the bind.
  const auto lock_path = dir / "instance.lock";
  // The lock lasts as long as this descriptor stays open. The lock file is left on disk: if it
  // were removed, two copies could each lock a different file of the same name.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) fail("could not open " + lock_path.string() + ": " + last_system_error());
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) fail("could not lock " + lock_path.string() + ": " + last_system_error());
  }

  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) fail("could not create the instance socket: " + last_system_error());
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
    send_hand_over(probe.get(), mine);
    return nullptr;
  }
  // A refused connection means the socket file exists but nobody listens on it, and bind would
  // fail while it is there. ENOENT is the plain first start.
  if (errno == ECONNREFUSED) ::unlink(socket_path.c_str());  // left behind by a copy that ended
  else if (errno != ENOENT) fail("could not reach the running copy: " + last_system_error());

  // Non-blocking, so accept_hand_over returns at once when no launch is waiting.
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) fail("could not create the instance socket: " + last_system_error());
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    fail("could not listen on " + socket_path.string() + ": " + last_system_error());
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(listener), socket_path));
}

SingleInstance::~SingleInstance() {
  fd_.reset();
  ::unlink(socket_path_.c_str());
}

std::optional<HandOver> SingleInstance::accept_hand_over() {
  Fd conn(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (conn.get() < 0) return std::nullopt;
  std::string message;
  char buffer[4096];
  // One deadline covers the whole message, so a sender that trickles bytes cannot extend it: after
  // 1500 ms the next wait is at most 500 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
  while (message.size() <= kMaxMessage) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !wait_for(conn.get(), POLLIN, static_cast<int>(left))) return std::nullopt;
    const ssize_t n = ::recv(conn.get(), buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    message.append(buffer, static_cast<std::size_t>(n));
  }
  if (message.size() > kMaxMessage) return std::nullopt;
  (void)::send(conn.get(), "\n", 1, MSG_NOSIGNAL);
  // The acknowledgement has already gone out, so the sender does not wait on parsing. A missing
  // key or a wrong type throws and ends as an empty result.
  try {
    const json parsed = util::parse_json(message);
    return HandOver{parsed.at("cwd").get<std::string>(), parsed.at("args").get<std::vector<std::string>>()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tessa::platform
