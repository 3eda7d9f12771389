// AppState: the one shared, mutable state of the program. Each field has its own mutex,
// held only while the field is copied or updated.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/cancel.h"
#include "core/settings.h"

namespace tessa::core {

class AppState {
 public:
  AppState(Settings settings, std::optional<std::filesystem::path> active_project);

  // settings
  Settings settings() const;  // a deep copy
  void set_settings(Settings settings);

  // active_project
  std::optional<std::filesystem::path> current_project_path() const;
  void set_current_project(std::filesystem::path folder);
  // Changes whenever the project is set, so that a reader can keep its copy until then.
  std::uint64_t project_generation() const { return project_generation_.load(); }

  // runtime_keys (session keys handed over by the page)
  std::optional<std::string> runtime_key(const std::string& provider) const;
  void set_runtime_key(const std::string& provider, std::optional<std::string> key);

  // cancel_flags. A run registers with session_cancel_flag (counted per session: two runs of
  // one session share the flag, and a new run never inherits a flag that is already set) and
  // unregisters with remove_session_cancel_flag; the entry goes with the last run.
  CancelFlag session_cancel_flag(const std::string& session_id);
  void remove_session_cancel_flag(const std::string& session_id);
  void cancel_session(const std::string& session_id);
  void cancel_all();
  // The flag registered for a session, without registering one.
  CancelFlag find_cancel_flag(const std::string& session_id) const;

 private:
  struct CancelEntry {
    CancelFlag flag;
    int runs = 0;
  };

  mutable std::mutex settings_mutex_;
  Settings settings_;
  mutable std::mutex project_mutex_;
  std::optional<std::filesystem::path> active_project_;
  std::atomic<std::uint64_t> project_generation_{0};
  mutable std::mutex cancel_mutex_;
  std::map<std::string, CancelEntry> cancel_flags_;
  mutable std::mutex keys_mutex_;
  std::map<std::string, std::string> runtime_keys_;
};

}  // namespace tessa::core
