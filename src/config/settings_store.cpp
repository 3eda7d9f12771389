/*
 * Keeps the settings record valid between the file and the application state. At start-up
 * load_settings reads the file, parses it, normalizes the record and writes the result back; a
 * file without a usable record is moved aside first. Later changes go through update_settings,
 * which works on a copy and writes it to disk before the state sees it. Normalizing happens on
 * load only, so a change made later must keep the rules itself.
 */
#include "config/settings_store.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "config/settings_file.h"
#include "util/atomic_file.h"
#include "util/text.h"

namespace tessa::config {
namespace {

constexpr const char* kProvider = "zevuvozered";
constexpr const char* kModel = "deepseek/deepseek-v4.1-flash";
constexpr std::size_t kRecentLimit = 8;

// rfind with position 0 tests only the start of the text, so "\\?\C:\work" becomes "C:\work" and a
// prefix further in stays.
std::string strip_verbatim_prefix(const std::string& text) {
  return text.rfind("\\\\?\\", 0) == 0 ? text.substr(4) : text;
}

// Case and outer blanks do not matter: " Plan " gives "plan". An unknown or empty word gives
// "none".
std::string mode_word(std::string_view mode) {
  const auto word = util::ascii_lower(util::trim(mode));
  if (word == "ask" || word == "build" || word == "plan" || word == "fast") return word;
  return "none";
}

// Folds synonyms into three levels, so "xhigh" is stored as "max". An unknown or empty word gives
// "medium".
std::string effort_word(std::string_view effort) {
  const auto word = util::ascii_lower(util::trim(effort));
  if (word == "low" || word == "minimal" || word == "fast") return "low";
  if (word == "high") return "high";
  if (word == "max" || word == "xhigh" || word == "ultra") return "max";
  return "medium";
}

}  // namespace

std::string access_scope(std::string_view permission) {
  const auto word = util::ascii_lower(util::trim(permission));
  return (word == "sandbox" || word == "project" || word == "workspace") ? "workspace" : "full";
}

core::Settings normalize_settings(core::Settings s) {
  if (s.settingsVersion <= 2) {
    // Only a record of version 2 or lower has its 25 raised to 100. Once the version is 3, a 25 is
    // taken as chosen and stays.
    if (s.maxIterations == 25) s.maxIterations = 100;
    // An explicit "workspace" permission is kept: a migration never widens the tools' access.
    s.settingsVersion = 3;
  }
  // Runs after the migration so that its result is bounded too: 0 becomes 1 and 9000 becomes 500.
  s.maxIterations = std::clamp<std::uint32_t>(s.maxIterations, 1, 500);
  // Model and base URL are replaced together with a foreign provider, since they were set for that
  // one. With the expected provider both are kept as they are.
  if (s.provider != kProvider) {
    s.provider = kProvider;
    s.model = kModel;
    s.baseUrl.reset();
  }
  s.permission = access_scope(s.permission);
  s.agentMode = mode_word(s.agentMode);
  s.reasoningEffort = effort_word(s.reasoningEffort);
  if (s.workspaceDir) {
    s.workspaceDir = util::trim(*s.workspaceDir);
    if (s.workspaceDir->empty()) s.workspaceDir.reset();
  }
  if (s.lastProject) {
    s.lastProject = util::trim(strip_verbatim_prefix(*s.lastProject));
    if (s.lastProject->empty()) s.lastProject.reset();
  }
  std::vector<std::string> recent;
  std::set<std::string> seen;
  for (const auto& entry : s.recentProjects) {
    auto cleaned = util::trim(strip_verbatim_prefix(entry));
    // Entries are compared after cleaning, so two that differ only by the prefix or outer blanks
    // count as one. The first stays in its place. The set holds its own copy, which is why the
    // text can be moved afterwards.
    if (!cleaned.empty() && seen.insert(cleaned).second) recent.push_back(std::move(cleaned));
  }
  s.recentProjects = std::move(recent);
  return s;
}

namespace {

// Keeps a settings file that holds no usable record beside it, so that the defaults written next
// never cost the user the file, and says so. False when it could not be moved.
bool keep_damaged(const std::filesystem::path& path, std::string_view reason, const Notice& notice) {
  // The parser's messages start with these ten characters, and the notice puts the same word in
  // front again.
  if (reason.starts_with("settings: ")) reason.remove_prefix(10);
  try {
    const auto aside = util::move_aside(path);
    if (notice)
      notice(fmt::format("settings: {} is damaged ({}); kept as {}, starting with the defaults", path.string(), reason,
                         aside.string()));
    return true;
  } catch (const std::exception& e) {
    if (notice)
      notice(
          fmt::format("settings: {} is damaged ({}) and could not be kept aside: {}", path.string(), reason, e.what()));
    return false;
  }
}

}  // namespace

core::Settings load_settings(const Notice& notice) {
  std::filesystem::path path;
  try {
    path = settings_path();
  } catch (const std::exception&) {
    return core::settings_defaults();
  }
  struct stat st {};
  // A missing file is not created here; the defaults reach the disk with the first update.
  if (::stat(path.c_str(), &st) != 0) return normalize_settings(core::settings_defaults());
  std::string text;
  try {
    text = util::read_file(path, kSettingsFileLimit);
  } catch (const util::FileTooLarge&) {
    keep_damaged(path, "too large", notice);
    return core::settings_defaults();
  } catch (const std::exception&) {
    // A file that cannot be read may still be intact, so it is neither moved nor overwritten.
    return core::settings_defaults();
  }
  if (!util::is_valid_utf8(text)) {
    keep_damaged(path, "not UTF-8", notice);
    return core::settings_defaults();
  }
  core::Settings parsed;
  try {
    parsed = parse_settings(text);
  } catch (const std::exception& e) {
    // Never write the defaults over a file that could not be kept.
    if (!keep_damaged(path, e.what(), notice)) return core::settings_defaults();
    // The damaged file has been moved away by now, so the write below puts the defaults in a free
    // place.
    parsed = core::settings_defaults();
  }
  core::Settings normalized = normalize_settings(std::move(parsed));
  try {
    write_settings(normalized);
  } catch (const std::exception&) {
    // A file that reads but cannot be written back still holds the user's choices: keep them
    // in memory rather than falling back to defaults (which could widen the permission).
  }
  return normalized;
}

core::Settings update_settings(core::AppState& state, const std::function<void(core::Settings&)>& change) {
  core::Settings copy = state.settings();
  change(copy);
  write_settings(copy);
  state.set_settings(copy);
  return copy;
}

void remember_project(core::AppState& state, const std::string& path) {
  update_settings(state, [&](core::Settings& s) {
    // Erasing comes before inserting, or the new entry would be erased as well. With eight other
    // projects stored, the insert makes nine and the resize drops the last, which is the oldest.
    // The path is compared as exact text and is not cleaned here.
    std::erase(s.recentProjects, path);
    s.recentProjects.insert(s.recentProjects.begin(), path);
    if (s.recentProjects.size() > kRecentLimit) s.recentProjects.resize(kRecentLimit);
    s.lastProject = path;
  });
}

}  // namespace tessa::config
