/*
 * Creating and opening a project both trim and check their text, then share one helper that
 * resolves the path, sets it in the state and records it in the settings. Creating only adds a
 * folder step before that.
 */
#include "workspace/projects.h"

#include <sys/stat.h>

#include <cerrno>

#include "config/settings_store.h"
#include "util/error.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace tessa::workspace {
namespace fs = std::filesystem;

namespace {

bool exists_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string open_and_remember(core::AppState& state, const fs::path& target) {
  // Resolved first: if this throws, the state is untouched and the earlier project stays open.
  const fs::path project = canonical_path(target);
  state.set_current_project(project);
  config::remember_project(state, display_path(project));
  return display_path(project);
}

}  // namespace

fs::path canonical_path(const fs::path& path) { return fs::path(display_path(real_path(path))); }

std::string create_project(core::AppState& state, const std::string& parent, const std::string& name) {
  const std::string folder_name = util::trim(name);
  // The length 3 keeps the NUL in the refused set; ".." is refused anywhere, so "a..b" fails too.
  if (folder_name.empty() || folder_name.find("..") != std::string::npos ||
      folder_name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    fail("invalid project name");
  const std::string parent_text = util::trim(parent);
  if (has_nul(parent_text) || !exists_at(parent_text)) fail("parent folder does not exist");
  const fs::path target = fs::path(parent_text) / folder_name;
  struct stat st {};
  // An existing entry, even a link, skips mkdir; EEXIST covers one that appears between the two
  // calls.
  if (::lstat(target.c_str(), &st) != 0 && ::mkdir(target.c_str(), 0777) != 0 && errno != EEXIST)
    fail(last_system_error());
  return open_and_remember(state, target);
}

std::string open_project(core::AppState& state, const std::string& path) {
  const std::string text = util::trim(path);
  // NUL is tested before stat, which would see only the text ahead of it.
  if (text.empty() || has_nul(text) || !exists_at(text)) fail("folder does not exist");
  return open_and_remember(state, text);
}

std::optional<std::string> current_project(const core::AppState& state) {
  if (auto project = state.current_project_path()) return display_path(*project);
  return std::nullopt;
}

}  // namespace tessa::workspace
