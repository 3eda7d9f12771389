/*
 * Finds the paths that match a glob pattern by walking the tree below the pattern's literal
 * leading folders. Each visited entry is rebuilt as text in the pattern's own form, relative or
 * absolute, and matched as a whole. Matches are returned in walk order, with a flag set when
 * either limit ends the walk.
 */
#include <algorithm>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "tools/file_io.h"
#include "tools/glob_pattern.h"
#include "tools/search_tools.h"
#include "tools/tree_walk.h"
#include "util/error.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace tessa::tools {
namespace {

constexpr std::size_t kGlobMatches = 500;
// Bounds the work for a pattern that matches little in a large tree.
constexpr std::size_t kGlobExamined = 50000;

std::vector<std::string> lower_components(std::string_view pattern) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = pattern.find('/', start);
    parts.push_back(util::ascii_lower(pattern.substr(start, slash - start)));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// The pattern with a recursive tail ("src/**", "src/**/", "**") completed to "/**/*".
std::string complete_recursive_tail(std::string pattern) {
  std::string_view core(pattern);
  while (!core.empty() && core.back() == '/') core.remove_suffix(1);
  if (core == "**" || core.ends_with("/**")) return std::string(core) + "/*";
  return pattern;
}

std::string strip_trailing_slashes(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string glob_base_dir(std::string_view pattern) {
  const std::string_view head = pattern.substr(0, pattern.find_first_of("*?["));
  const std::size_t slash = head.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(head.substr(0, slash + 1));
}

GlobResult glob_tool(const fs::path& workspace_root, std::string pattern, bool full_access,
                     const core::CancelFlag& cancel_flag) {
  pattern = complete_recursive_tail(std::move(pattern));
  const bool absolute = !pattern.empty() && pattern.front() == '/';
  const std::string base = glob_base_dir(pattern);
  std::optional<GlobPattern> compiled;
  try {
    compiled.emplace(pattern);
  } catch (const Error& e) {
    fail(fmt::format("invalid glob pattern: {}", e.what()));
  }
  const std::vector<std::string> components = lower_components(pattern);

  std::optional<fs::path> canonical_root;
  if (!full_access) {
    std::error_code ec;
    fs::path root = fs::canonical(workspace_root, ec);
    if (!ec) canonical_root = std::move(root);
  }
  const std::string root_text = strip_trailing_slashes(workspace_root.string());

  // The walk starts at `start`; an entry's text is `prefix` followed by its path below `start`.
  std::string start;
  std::string prefix;
  if (absolute) {
    start = base;
    prefix = base;
  } else {
    start = base.empty() ? root_text : root_text + "/" + base;
    prefix = base;
  }
  // The offset where an entry's path continues below the start. With root "/w" and no base it is
  // 3, so "/w/src/a" yields "src/a"; with start "/w/src/" it is 7, yielding "a" after the prefix
  // "src/".
  const std::size_t below = start.size() + ((start.empty() || start.back() == '/') ? 0 : 1);

  GlobResult result;
  std::size_t examined = 0;
  std::string text;
  walk_tree(start, INT_MAX, [&](const WalkEntry& e) {
    if (e.is_dir && !e.is_link && skipped_dir_name(e.name)) {
      // A skipped folder is entered only when the pattern names it (compared without ASCII case).
      const std::string lower = util::ascii_lower(e.name);
      if (std::find(components.begin(), components.end(), lower) == components.end()) return WalkStep::SkipDir;
    }
    if (examined >= kGlobExamined) {
      result.truncated = true;
      return WalkStep::Stop;
    }
    ++examined;
    text.assign(prefix);
    text.append(e.path, below, std::string::npos);
    // Only the text to match and show is repaired; the path on disk keeps its original bytes.
    if (!util::is_valid_utf8(text)) text = util::valid_utf8(text);
    if (!compiled->matches(text)) return WalkStep::Continue;
    if (canonical_root) {
      char resolved[PATH_MAX];
      // Resolves links, so a match that leads outside the root, or cannot be resolved, is left
      // out. Done after matching to spare other entries the system call.
      if (!::realpath(e.path.c_str(), resolved) || !path_within(fs::path(resolved), *canonical_root))
        return WalkStep::Continue;
    }
    std::string shown_path;
    if (absolute) {
      // A match below the workspace is shown relative to it: with root "/w", "/w/src/a" becomes
      // "src/a". The root "/" already ends in the separator, so one character is dropped.
      shown_path = path_within(fs::path(text), workspace_root) && text.size() > root_text.size()
                       ? text.substr(root_text == "/" ? 1 : root_text.size() + 1)
                       : text;
    } else {
      shown_path = text;
    }
    result.matches.push_back(std::move(shown_path));
    if (result.matches.size() >= kGlobMatches) {
      result.truncated = true;
      return WalkStep::Stop;
    }
    return WalkStep::Continue;
  }, cancel_flag);
  return result;
}

}  // namespace tessa::tools
