/*
 * Locates the engine's file and decides whether it is started directly or through Node.js.
 * engine_command resolves links to judge the file's extension, and for a script choose_node walks
 * the candidate folders, running each executable "node" for its version until one meets the
 * minimum. A candidate that cannot be run, fails or hangs only counts as unsuitable; the search
 * throws when the candidates are used up.
 */
#include "pi/locator.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/process.h"
#include "util/error.h"
#include "util/text.h"

namespace tessa::pi {
namespace fs = std::filesystem;
namespace {

constexpr auto kVersionLimit = std::chrono::seconds(10);

bool names_regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_executable_file(const fs::path& p) { return names_regular_file(p) && ::access(p.c_str(), X_OK) == 0; }

// What `node --version` prints, trimmed; empty when it cannot be run or says nothing within a few seconds.
std::string node_version_of(const fs::path& node) {
  try {
    platform::SpawnOptions options;
    options.program = node.string();
    options.args = {"--version"};
    auto child = platform::ChildProcess::spawn(options);
    const int fd = child.take_stdout();
    std::string out;
    // One deadline covers both reading the output and waiting for the exit, so a candidate cannot
    // use the limit twice.
    const auto deadline = std::chrono::steady_clock::now() + kVersionLimit;
    char buf[256];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // The size is tested before appending, so at most 512 bytes are ever held: 256 already there
      // plus one full buffer.
      if (n <= 0 || out.size() > 256) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::optional<int> code;
    while (!(code = child.try_wait()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    child.kill_group();  // one that is still running is not waited for
    // An empty code also differs from 0, so a process still running at the deadline yields no
    // version, just as a failed one does.
    if (code != 0) return {};
    return util::trim(out);
  } catch (const std::exception&) {
    return {};
  }
}

bool meets_minimum(const std::string& version) {
  const auto v = parse_node_version(version);
  if (!v) return false;
  // The first differing number decides. Against 22.19.0, 22.20.0 passes on its second number,
  // 22.9.5 fails on it, and 24.0.0 passes on its first.
  for (int i = 0; i < 3; ++i)
    if ((*v)[i] != kNodeMinimum[i]) return (*v)[i] > kNodeMinimum[i];
  return true;
}

std::vector<fs::path> node_candidates(const fs::path& engine_file) {
  std::vector<fs::path> out;
  if (engine_file.has_parent_path()) out.push_back(engine_file.parent_path() / "node");
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const auto entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Empty and relative PATH entries are skipped, since what they name depends on the current
    // folder.
    if (!entry.empty() && entry.front() == '/') out.push_back(fs::path(entry) / "node");
  }
  return out;
}

std::string lower_extension(const fs::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".js" gives none, while "cli.MJS" gives
  // "mjs".
  if (dot == std::string::npos || dot == 0) return {};
  return util::ascii_lower(std::string_view(name).substr(dot + 1));
}

}  // namespace

std::optional<std::vector<int>> parse_node_version(const std::string& text) {
  std::string_view s = text;
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  std::vector<int> parts;
  while (parts.size() < 3) {
    // At most nine digits are read per number, which keeps the value within an int. Text after the
    // third number is ignored, so "v22.19.0-rc.1" gives 22, 19, 0, but "22.19" is refused for its
    // missing third part.
    std::size_t i = 0;
    int value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 9) value = value * 10 + (s[i++] - '0');
    if (i == 0) return std::nullopt;
    parts.push_back(value);
    s.remove_prefix(i);
    if (parts.size() < 3) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
  }
  return parts;
}

std::optional<fs::path> find_engine() {
  // A pinned path that is not valid UTF-8, blank or not a regular file is passed over silently,
  // and PATH is searched instead.
  if (const char* pinned = std::getenv("TESSARIVOLTA_PI_PATH"); pinned && util::is_valid_utf8(pinned)) {
    const std::string trimmed = util::trim(pinned);
    if (!trimmed.empty() && names_regular_file(trimmed)) return fs::path(trimmed);
  }
  return platform::find_on_path("pi");
}

fs::path choose_node(const fs::path& engine_file) {
  std::string first_seen;
  for (const auto& candidate : node_candidates(engine_file)) {
    if (!is_executable_file(candidate)) continue;
    const std::string version = node_version_of(candidate);
    if (meets_minimum(version)) return candidate;
    // Only the first unsuitable executable is remembered for the error text; the later ones are
    // still tried.
    if (first_seen.empty()) first_seen = version.empty() ? "an unreadable version" : version;
  }
  fail(fmt::format("the engine needs Node.js {}.{} or newer (found {})", kNodeMinimum[0], kNodeMinimum[1],
                   first_seen.empty() ? "none" : first_seen));
}

EngineCommand engine_command(const fs::path& engine_file) {
  // npm installs the command as a link to an extensionless-named script: the rule below looks at
  // the file the link leads to.
  std::error_code ec;
  fs::path target = fs::canonical(engine_file, ec);
  // When the links cannot be resolved, the path as found is judged by its own extension.
  if (ec) target = engine_file;
  const std::string ext = lower_extension(target);
  // choose_node gets the unresolved path so that it looks beside the link, while Node.js is given
  // the resolved script.
  if (ext == "js" || ext == "mjs" || ext == "cjs")
    return EngineCommand{choose_node(engine_file), {util::valid_utf8(target.string())}};
  return EngineCommand{engine_file, {}};
}

std::string engine_start_failed(const fs::path& program, const std::string& cause) {
  return fmt::format("failed to start the engine ({}): {}", util::valid_utf8(program.string()), cause);
}

}  // namespace tessa::pi
