/*
 * Supplies the default settings record and writes a record out as ordered JSON, key by key.
 */
#include "core/settings.h"

namespace tessa::core {

Settings settings_defaults() { return Settings{}; }

ordered_json settings_to_json(const Settings& s) {
  // An empty optional becomes an explicit null, so its key stays in the object and the set of keys
  // is the same for every record.
  auto opt = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
  ordered_json j = ordered_json::object();
  j["provider"] = s.provider;
  j["model"] = s.model;
  j["baseUrl"] = opt(s.baseUrl);
  j["maxIterations"] = s.maxIterations;
  j["theme"] = s.theme;
  j["recentProjects"] = s.recentProjects;
  j["permission"] = s.permission;
  j["workspaceDir"] = opt(s.workspaceDir);
  j["lastProject"] = opt(s.lastProject);
  j["settingsVersion"] = s.settingsVersion;
  j["agentMode"] = s.agentMode;
  j["reasoningEffort"] = s.reasoningEffort;
  return j;
}

}  // namespace tessa::core
