// The user settings record kept in settings.json (declared key order = file order).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace tessa::core {

struct Settings {
  std::string provider = "zevuvozered";
  std::string model = "deepseek/deepseek-v4.1-flash";
  std::optional<std::string> baseUrl;
  std::uint32_t maxIterations = 100;
  std::string theme = "light";
  std::vector<std::string> recentProjects;
  std::string permission = "full";
  std::optional<std::string> workspaceDir;
  std::optional<std::string> lastProject;
  std::uint32_t settingsVersion = 0;
  std::string agentMode = "none";
  std::string reasoningEffort = "medium";

  bool operator==(const Settings&) const = default;
};

// The default record (settingsVersion 0).
Settings settings_defaults();

// The record's JSON form: the twelve keys in declared order, absent optional texts as null.
ordered_json settings_to_json(const Settings& s);

}  // namespace tessa::core
