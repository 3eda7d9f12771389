#include "workspace/preview_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// A body up to this size goes out in the same send as its head.
constexpr std::uint64_t kInlineBody = 64 * 1024;

// The reply for a file: whole, or the range asked for. None (an empty reply) when the file cannot
// be opened or measured: the connection is then closed without a word.
PreviewReply preview_file_reply(const fs::path& path, bool head_only, const std::optional<std::string>& range_value) {
  util::Fd owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!owned) return {};
  const int file = owned.get();
  struct stat st {};
  if (::fstat(file, &st) != 0) return {};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto type = preview_content_type(path);
  if (size == 0) return {preview_empty_file_head(type)};
  std::optional<ByteRange> range;
  if (range_value) {
    range = preview_parse_range(*range_value, size);
    if (!range) return {preview_error_text(416, "that byte range does not exist")};
  }
  PreviewReply reply{preview_file_head(type, size, range)};
  if (head_only) return reply;
  const std::uint64_t first = range ? range->first : 0;
  const std::uint64_t length = range ? range->last - range->first + 1 : size;
  if (length <= kInlineBody) {
    // A small body is read whole behind the head; a file that shrank under us ends the reply short.
    const std::size_t head_size = reply.head.size();
    reply.head.resize(head_size + length);
    std::size_t got = 0;
    while (got < length) {
      const ssize_t n = ::pread(file, reply.head.data() + head_size + got, length - got, static_cast<off_t>(first + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    reply.head.resize(head_size + got);
    return reply;
  }
  reply.file = owned.release();
  reply.offset = first;
  reply.length = length;
  return reply;
}

// The reply to one request head received on a connection to `port`.
PreviewReply preview_reply(const core::AppState& state, std::string_view received, std::uint16_t port) {
  const std::string text = util::valid_utf8(received);
  const std::string_view head_part = std::string_view(text).substr(0, text.find("\r\n\r\n"));
  // Only this server's own names are served, so that a page of another site cannot reach the
  // project through a host name that resolves to the loopback address.
  if (!preview_host_allowed(preview_header(head_part, "host"), port)) return {preview_error_text(403, "host not allowed")};
  const auto line = preview_request_line(text);
  if (line.method != "GET" && line.method != "HEAD") return {preview_error_text(405, "method not allowed")};
  const auto root = state.current_project_path();
  if (!root) return {preview_error_text(503, "no project is open")};
  const auto decoded = preview_decode_target(line.target.empty() ? std::string_view("/") : line.target);
  const auto path = preview_resolve_path(*root, decoded);
  if (!path) return {preview_error_text(404, "not found in this project")};
  return preview_file_reply(*path, line.method == "HEAD", preview_range_header(text));
}

int loop_threads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)); }

}  // namespace

struct PreviewServer::Impl {
  util::Fd listen_fd;
  std::uint16_t port = 0;
  std::optional<PreviewLoops> loops;  // gone before the listener closes
  ~Impl() { loops.reset(); }
};

PreviewServer::PreviewServer(std::shared_ptr<core::AppState> state, PreviewTimings timings)
    : impl_(std::make_shared<Impl>()) {
  impl_->listen_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int fd = impl_->listen_fd.get();
  if (fd < 0) fail(fmt::format("preview server could not start: {}", last_system_error()));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0)
    fail(fmt::format("preview server could not start: {}", last_system_error()));
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    fail(fmt::format("preview server has no address: {}", last_system_error()));
  impl_->port = ntohs(addr.sin_port);
  impl_->loops.emplace(
      fd, impl_->port,
      [state = std::move(state)](std::string_view head, std::uint16_t port) { return preview_reply(*state, head, port); },
      timings, loop_threads());
}

PreviewServer::~PreviewServer() = default;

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
