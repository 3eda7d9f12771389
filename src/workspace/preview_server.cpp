#include "workspace/preview_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "util/error.h"
#include "util/fd.h"
#include "util/text.h"
#include "workspace/paths.h"
#include "workspace/preview_http.h"

namespace tessa::workspace {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint16_t> g_preview_port{0};

constexpr std::size_t kHeadLimit = 16383;
constexpr std::size_t kReceivePiece = 4096;
constexpr std::size_t kSendPiece = 1 << 20;
constexpr auto kHeadDeadline = std::chrono::seconds(10);
constexpr int kReceiveTimeoutMs = 10000;
constexpr int kSendTimeoutMs = 30000;

bool set_timeout(int fd, int option, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// sendfile has no MSG_NOSIGNAL: connection threads block SIGPIPE for their whole life, and a
// SIGPIPE that a closed connection left pending is taken off the thread here.
void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void discard_pending_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  const timespec none{0, 0};
  while (::sigtimedwait(&set, nullptr, &none) == SIGPIPE) {
  }
}

void preview_error_reply(int fd, int code, std::string_view message) {
  util::send_all(fd, preview_error_text(code, message));
}

// Reads the request head: until the blank line, the end of the client's sending, or more than
// the limit. The whole head must arrive before one deadline, so a client trickling bytes cannot
// hold the connection. None on a receive error or when the deadline passes.
std::optional<std::string> read_head(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kHeadDeadline;
  std::string buffer;
  char piece[kReceivePiece];
  while (buffer.size() <= kHeadLimit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    const auto scan_from = buffer.size() < 3 ? 0 : buffer.size() - 3;
    buffer.append(piece, static_cast<std::size_t>(n));
    if (buffer.find("\r\n\r\n", scan_from) != std::string::npos) break;
  }
  return buffer;
}

// Sends the reply for a file: whole, or the range asked for, streamed from the file in pieces.
bool preview_send_file(int fd, const fs::path& path, bool head_only, const std::optional<std::string>& range_value) {
  const util::Fd owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!owned) return false;
  const int file = owned.get();
  struct stat st {};
  if (::fstat(file, &st) != 0) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto type = preview_content_type(path);
  if (size == 0) return util::send_all(fd, preview_empty_file_head(type));
  std::optional<ByteRange> range;
  if (range_value) {
    range = preview_parse_range(*range_value, size);
    if (!range) {
      preview_error_reply(fd, 416, "that byte range does not exist");
      return true;
    }
  }
  if (!util::send_all(fd, preview_file_head(type, size, range))) return false;
  if (head_only) return true;
  off_t offset = static_cast<off_t>(range ? range->first : 0);
  std::uint64_t left = range ? range->last - range->first + 1 : size;
  while (left > 0) {
    const ssize_t n = ::sendfile(fd, file, &offset, static_cast<std::size_t>(std::min<std::uint64_t>(left, kSendPiece)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) discard_pending_sigpipe();
    if (n <= 0) return false;  // a send error or time-out, or the file shrank under us
    left -= static_cast<std::uint64_t>(n);
  }
  return true;
}

std::uint16_t local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

void preview_handle_connection(const core::AppState& state, int fd) {
  block_sigpipe();
  if (!set_timeout(fd, SO_RCVTIMEO, kReceiveTimeoutMs) || !set_timeout(fd, SO_SNDTIMEO, kSendTimeoutMs)) return;
  const auto head = read_head(fd);
  if (!head) return;
  const std::string text = util::valid_utf8(*head);
  const std::string_view head_part = std::string_view(text).substr(0, text.find("\r\n\r\n"));
  // Only this server's own names are served, so that a page of another site cannot reach the
  // project through a host name that resolves to the loopback address.
  if (!preview_host_allowed(preview_header(head_part, "host"), local_port(fd))) {
    preview_error_reply(fd, 403, "host not allowed");
    return;
  }
  const auto line = preview_request_line(text);
  if (line.method != "GET" && line.method != "HEAD") {
    preview_error_reply(fd, 405, "method not allowed");
    return;
  }
  const auto root = state.current_project_path();
  if (!root) {
    preview_error_reply(fd, 503, "no project is open");
    return;
  }
  const auto decoded = preview_decode_target(line.target.empty() ? std::string_view("/") : line.target);
  const auto path = preview_resolve_path(*root, decoded);
  if (!path) {
    preview_error_reply(fd, 404, "not found in this project");
    return;
  }
  preview_send_file(fd, *path, line.method == "HEAD", preview_range_header(text));
}

}  // namespace

struct PreviewServer::Impl {
  std::shared_ptr<core::AppState> state;
  util::Fd listen_fd;
  std::uint16_t port = 0;
  std::mutex mutex;
  std::condition_variable changed;
  int active = 0;
  bool stopping = false;
  std::thread accept_thread;

  // Accepts connections and serves each on a thread of its own, at most kPreviewMaxConnections
  // at once; further clients wait in the listen queue until a connection ends.
  static void preview_accept_loop(const std::shared_ptr<Impl>& self) {
    for (;;) {
      {
        std::unique_lock lock(self->mutex);
        self->changed.wait(lock, [&] { return self->active < kPreviewMaxConnections || self->stopping; });
        if (self->stopping) return;
      }
      util::Fd conn(::accept4(self->listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) {
        std::lock_guard lock(self->mutex);
        if (self->stopping) return;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      {
        std::lock_guard lock(self->mutex);
        ++self->active;
      }
      try {
        // A thread that cannot start drops the connection with it.
        std::thread([self, conn = std::move(conn)]() mutable {
          preview_handle_connection(*self->state, conn.get());
          conn.reset();
          self->connection_ended();
        }).detach();
      } catch (const std::system_error&) {
        self->connection_ended();
      }
    }
  }

  void connection_ended() {
    std::lock_guard lock(mutex);
    --active;
    changed.notify_all();
  }
};

PreviewServer::PreviewServer(std::shared_ptr<core::AppState> state) : impl_(std::make_shared<Impl>()) {
  impl_->state = std::move(state);
  util::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = listener.get();
  if (fd < 0) fail(fmt::format("preview server could not start: {}", last_system_error()));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    fail(fmt::format("preview server could not start: {}", last_system_error()));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    fail(fmt::format("preview server has no address: {}", last_system_error()));
  }
  impl_->listen_fd = std::move(listener);
  impl_->port = ntohs(addr.sin_port);
  impl_->accept_thread = std::thread([impl = impl_] { Impl::preview_accept_loop(impl); });
}

PreviewServer::~PreviewServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->changed.notify_all();
  }
  ::shutdown(impl_->listen_fd.get(), SHUT_RDWR);
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  {
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait(lock, [&] { return impl_->active == 0; });
  }
  impl_->listen_fd.reset();
}

std::uint16_t PreviewServer::port() const { return impl_->port; }

std::uint16_t start_preview_server(std::shared_ptr<core::AppState> state) {
  static std::mutex once;
  std::lock_guard lock(once);
  if (g_preview_port.load() != 0) return g_preview_port.load();
  try {
    // Lives as long as the process: the server has no stop.
    auto* server = new PreviewServer(std::move(state));
    g_preview_port.store(server->port());
  } catch (const Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 0;
  }
  return g_preview_port.load();
}

std::uint16_t preview_port() { return g_preview_port.load(); }

std::optional<fs::path> preview_resolve_path(const fs::path& root, const std::string& decoded) {
  fs::path canonical_root;
  try {
    canonical_root = real_path(root);
  } catch (const Error&) {
    return std::nullopt;
  }
  fs::path joined = canonical_root;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto piece = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (piece.empty() || piece == ".") continue;
    if (piece == ".." || piece.find('\0') != std::string_view::npos) return std::nullopt;
    joined /= std::string(piece);
  }
  // Canonical and still inside the project: links that lead out of it are refused, the index
  // file of a folder included.
  auto inside = [&](const fs::path& p) -> std::optional<fs::path> {
    try {
      auto real = real_path(p);
      if (is_within(real, canonical_root)) return real;
    } catch (const Error&) {
    }
    return std::nullopt;
  };
  auto target = inside(joined);
  if (!target) return std::nullopt;
  struct stat st {};
  if (::stat(target->c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) {
    auto index = inside(*target / "index.html");
    if (!index || ::stat(index->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return index;
  }
  if (S_ISREG(st.st_mode)) return target;
  return std::nullopt;
}

}  // namespace tessa::workspace
