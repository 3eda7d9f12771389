#include "workspace/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <system_error>

#include <fmt/format.h>

#include "platform/known_folders.h"
#include "util/error.h"
#include "util/text.h"

namespace tessa::workspace {
namespace fs = std::filesystem;

namespace {

constexpr const char* kEscapes =
    "path escapes the workspace root; enable Full PC access in Settings to work outside it";
constexpr int kMaxLinks = 40;  // as the kernel's own limit on links followed in one lookup

// Reads where a symbolic link points; empty on failure.
std::string read_link(const fs::path& link) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0) return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// Resolves an absolute, lexically normal path the way the kernel would look it up, stopping at
// the first component that does not exist: the existing part is canonical (links followed,
// dangling ones included), the missing rest is appended as written. A ".." that would have to
// be applied below a missing component is refused, since nothing can tell where it leads.
fs::path resolve_existing_prefix(const fs::path& absolute) {
  std::deque<std::string> pending;
  for (const auto& part : absolute.relative_path()) pending.push_back(part.string());
  fs::path current = "/";
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      current = current.parent_path();
      continue;
    }
    fs::path next = current / part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0 || (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode) && !pending.empty())) {
      // Missing (or unreachable, or a non-folder with more below it): the rest is appended as is.
      fs::path rest = next;
      for (const auto& p : pending) {
        if (p == "..") fail(kEscapes);
        if (!p.empty() && p != ".") rest /= p;
      }
      return rest;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) fail(system_error_text(ELOOP));
      const std::string target = read_link(next);
      if (target.empty()) fail(last_system_error());
      const fs::path t(target);
      if (t.is_absolute()) current = "/";
      std::deque<std::string> expanded;
      for (const auto& p : t.relative_path()) expanded.push_back(p.string());
      pending.insert(pending.begin(), expanded.begin(), expanded.end());
      continue;
    }
    current = std::move(next);
  }
  return current;
}

bool contains_dotdot(const fs::path& p) {
  for (const auto& part : p)
    if (part == "..") return true;
  return false;
}

}  // namespace

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

void check_path_text(std::string_view text) {
  if (has_nul(text)) fail(system_error_text(EINVAL));
  if (text.size() >= PATH_MAX) fail(system_error_text(ENAMETOOLONG));
}

bool full_access(const core::Settings& settings) { return access_scope(settings.permission) == "full"; }

fs::path home_folder() { return platform::home_dir(); }

std::string expand_home(std::string_view path) {
  if (path.size() >= 2 && path.substr(0, 2) == "~/") return (home_folder() / fs::path(path.substr(2))).string();
  return std::string(path);
}

fs::path real_path(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) fail(last_system_error());
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

fs::path check_workspace_path(const fs::path& root, std::string_view raw, bool full_access) {
  const std::string trimmed = util::trim(raw);
  if (trimmed.empty()) fail("path is empty");
  check_path_text(trimmed);
  const fs::path expanded(expand_home(trimmed));
  fs::path candidate = expanded.is_absolute() ? expanded : root / expanded;
  std::error_code ec;
  if (!candidate.is_absolute()) candidate = fs::absolute(candidate, ec);
  candidate = candidate.lexically_normal();
  if (contains_dotdot(candidate)) fail(kEscapes);
  fs::path resolved = resolve_existing_prefix(candidate);
  if (full_access) return resolved;
  fs::path canonical_root;
  try {
    canonical_root = real_path(root);
  } catch (const Error& e) {
    fail(fmt::format("workspace root not readable: {}", e.what()));
  }
  if (!is_within(resolved, canonical_root)) fail(kEscapes);
  return resolved;
}

std::string display_path(const fs::path& path) { return path.string(); }

fs::path default_projects_dir(const core::Settings& settings) {
  if (settings.workspaceDir) return fs::path(*settings.workspaceDir);
  return home_folder() / "Documents" / "TESSARIVOLTA";
}

fs::path usable_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return dir;
  fs::create_directories(dir, ec);
  if (!ec && fs::is_directory(dir, ec)) return dir;
  return fs::temp_directory_path(ec);
}

fs::path project_or_default_dir(const core::AppState& state) {
  fs::path dir;
  if (auto project = state.current_project_path()) {
    dir = *project;
  } else {
    dir = default_projects_dir(state.settings());
  }
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) fs::create_directories(dir, ec);
  return usable_dir(dir);
}

fs::path attachments_dir(const core::AppState& state) {
  const fs::path data = platform::app_data_dir();
  if (auto project = state.current_project_path()) return *project / ".tessarivolta" / "attachments";
  return data / "attachments";
}

fs::path resolve_in_project(const core::AppState& state, std::string_view path) {
  check_path_text(path);
  const core::Settings settings = state.settings();
  const fs::path root = state.current_project_path().value_or(default_projects_dir(settings));
  try {
    return check_workspace_path(root, path, full_access(settings));
  } catch (const Error&) {
    // Not in the workspace: an existing file of the attachments folder is still allowed.
  }
  const fs::path attachments = attachments_dir(state);
  const fs::path file = real_path(fs::path(util::trim(path)));
  fs::path folder = attachments;
  try {
    folder = real_path(attachments);
  } catch (const Error&) {
  }
  if (!is_within(file, folder)) fail("path is outside the project");
  return file;
}

}  // namespace tessa::workspace
