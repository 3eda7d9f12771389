/*
 * Holds what threads of the program share: the getters for settings, project path and keys hand
 * out copies, so no caller keeps a reference into guarded data. No method takes two of the
 * mutexes, so there is no lock order to keep. A run pairs session_cancel_flag with
 * remove_session_cancel_flag; cancelling only sets flags and leaves the entries for the runs to
 * take out.
 */
#include "core/app_state.h"

namespace tessa::core {

AppState::AppState(Settings settings, std::optional<std::filesystem::path> active_project)
    : settings_(std::move(settings)), active_project_(std::move(active_project)) {}

Settings AppState::settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

void AppState::set_settings(Settings settings) {
  std::lock_guard lock(settings_mutex_);
  settings_ = std::move(settings);
}

std::optional<std::filesystem::path> AppState::current_project_path() const {
  std::lock_guard lock(project_mutex_);
  return active_project_;
}

void AppState::set_current_project(std::filesystem::path folder) {
  std::lock_guard lock(project_mutex_);
  active_project_ = std::move(folder);
  // Raised under the lock: a reader that loads the number first and the path second never keeps an
  // old path under a new number.
  project_generation_.fetch_add(1);
}

std::optional<std::string> AppState::runtime_key(const std::string& provider) const {
  std::lock_guard lock(keys_mutex_);
  auto it = runtime_keys_.find(provider);
  if (it == runtime_keys_.end()) return std::nullopt;
  return it->second;
}

void AppState::set_runtime_key(const std::string& provider, std::optional<std::string> key) {
  std::lock_guard lock(keys_mutex_);
  if (key)
    runtime_keys_[provider] = std::move(*key);
  else
    runtime_keys_.erase(provider);
}

CancelFlag AppState::session_cancel_flag(const std::string& session_id) {
  std::lock_guard lock(cancel_mutex_);
  auto& entry = cancel_flags_[session_id];
  // A set flag is replaced, not cleared, so the cancelled run still sees its own copy set. The
  // count carries over: run A is cancelled, B registers (runs 2), A leaves (runs 1), and B's flag
  // stays reachable.
  if (!entry.flag || entry.flag->load()) entry.flag = std::make_shared<std::atomic<bool>>(false);
  ++entry.runs;
  return entry.flag;
}

void AppState::remove_session_cancel_flag(const std::string& session_id) {
  std::lock_guard lock(cancel_mutex_);
  auto it = cancel_flags_.find(session_id);
  if (it == cancel_flags_.end()) return;
  // Needs exactly one call per registration; an extra one would drop the entry while another run
  // still relies on it.
  if (--it->second.runs <= 0) cancel_flags_.erase(it);
}

void AppState::cancel_session(const std::string& session_id) {
  std::lock_guard lock(cancel_mutex_);
  auto it = cancel_flags_.find(session_id);
  if (it != cancel_flags_.end()) it->second.flag->store(true);
}

void AppState::cancel_all() {
  std::lock_guard lock(cancel_mutex_);
  for (auto& [id, entry] : cancel_flags_) entry.flag->store(true);
}

CancelFlag AppState::find_cancel_flag(const std::string& session_id) const {
  std::lock_guard lock(cancel_mutex_);
  auto it = cancel_flags_.find(session_id);
  return it == cancel_flags_.end() ? nullptr : it->second.flag;
}

}  // namespace tessa::core
