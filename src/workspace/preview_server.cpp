#include "workspace/preview_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>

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

// The reply for an open file: whole, or the range asked for.
PreviewReply preview_file_reply(util::Fd owned, const struct stat& st, const std::string& type, bool head_only,
                                const std::optional<std::string>& range_value) {
  const int file = owned.get();
  const auto size = static_cast<std::uint64_t>(st.st_size);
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

// Opens a path only when no link lies on it; -1 otherwise (ENOSYS where the system cannot tell).
int open_without_links(const char* path) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

bool same_file(const struct stat& a, dev_t dev, ino_t ino) { return a.st_dev == dev && a.st_ino == ino; }

// The file to serve for a decoded target, with `plain` set when no link lies on the way from the
// project folder to it.
std::optional<fs::path> resolve_path(const fs::path& root, const std::string& decoded, bool* plain);

// The replies of one loop of the server. What it keeps between requests (the project folder, and
// for each target the file it led to) is checked on every use: the project folder must be the same
// folder, and the file must still be reached by the same path, without links, as the same file;
// otherwise the target is looked up afresh. So a changed file is served as it is now, and a
// removed, replaced or moved one is answered as a fresh lookup answers it.
class PreviewFiles {
 public:
  explicit PreviewFiles(std::shared_ptr<core::AppState> state) : state_(std::move(state)) {}

  PreviewReply reply(std::string_view received, std::uint16_t port) {
    std::string repaired;
    std::string_view text = received;
    if (!util::is_valid_utf8(received)) text = repaired = util::valid_utf8(received);
    const std::string_view head_part = text.substr(0, text.find("\r\n\r\n"));
    // Only this server's own names are served, so that a page of another site cannot reach the
    // project through a host name that resolves to the loopback address.
    if (!preview_host_allowed(preview_header(head_part, "host"), port)) return {preview_error_text(403, "host not allowed")};
    const auto line = preview_request_line(text);
    if (line.method != "GET" && line.method != "HEAD") return {preview_error_text(405, "method not allowed")};
    refresh_root();
    if (!root_) return {preview_error_text(503, "no project is open")};
    const auto decoded = preview_decode_target(line.target.empty() ? std::string_view("/") : line.target);
    const bool head_only = line.method == "HEAD";
    check_root();
    if (auto it = known_.find(decoded); it != known_.end()) {
      util::Fd file(open_without_links(it->second.path.c_str()));
      struct stat st {};
      if (file && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && same_file(st, it->second.dev, it->second.ino))
        return preview_file_reply(std::move(file), st, it->second.type, head_only, preview_range_header(text));
      known_.erase(it);
    }
    bool plain = false;
    const auto path = resolve_path(*root_, decoded, &plain);
    if (!path) return {preview_error_text(404, "not found in this project")};
    // The path found holds no link, so it is opened refusing links: one put on the way since the
    // lookup cannot lead out of the project. A file that cannot be opened or measured: the
    // connection is closed without a word.
    util::Fd file(open_without_links(path->c_str()));
    const bool links_refused = file || errno != ENOSYS;
    if (!links_refused) file = util::Fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0) return {};
    auto type = preview_content_type(*path);
    // Where the system cannot open a path refusing links, nothing is kept.
    if (plain && root_known_ && S_ISREG(st.st_mode) && links_refused) remember(decoded, *path, st, type);
    return preview_file_reply(std::move(file), st, type, head_only, preview_range_header(text));
  }

 private:
  static constexpr std::size_t kKnownLimit = 1024;

  struct Known {
    std::string path;
    dev_t dev;
    ino_t ino;
    std::string type;
  };

  // The open project, read again only when it has changed.
  void refresh_root() {
    const auto generation = state_->project_generation();
    if (generation == generation_) return;
    root_ = state_->current_project_path();
    generation_ = generation;
    forget();
  }

  // The project folder must be the one the kept targets were found in.
  void check_root() {
    struct stat st {};
    if (::stat(root_->c_str(), &st) != 0) return forget();
    if (root_known_ && same_file(st, root_dev_, root_ino_)) return;
    forget();
    root_known_ = true;
    root_dev_ = st.st_dev;
    root_ino_ = st.st_ino;
  }

  void remember(const std::string& decoded, const fs::path& path, const struct stat& st, const std::string& type) {
    if (known_.size() >= kKnownLimit) known_.clear();
    known_[decoded] = Known{path.string(), st.st_dev, st.st_ino, type};
  }

  void forget() {
    known_.clear();
    root_known_ = false;
  }

  std::shared_ptr<core::AppState> state_;
  std::uint64_t generation_ = ~std::uint64_t{0};
  std::optional<fs::path> root_;
  bool root_known_ = false;
  dev_t root_dev_ = 0;
  ino_t root_ino_ = 0;
  std::unordered_map<std::string, Known> known_;
};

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
      [state = std::move(state)]() -> PreviewResponder {
        auto files = std::make_shared<PreviewFiles>(state);
        return [files](std::string_view head, std::uint16_t port) { return files->reply(head, port); };
      },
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
  return resolve_path(root, decoded, nullptr);
}

namespace {

std::optional<fs::path> resolve_path(const fs::path& root, const std::string& decoded, bool* plain) {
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
    if (plain) *plain = *target == joined && *index == *target / "index.html";
    return index;
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  if (plain) *plain = *target == joined;
  return target;
}

}  // namespace

}  // namespace tessa::workspace
