// Projects: creating, opening and asking for the open project folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/app_state.h"

namespace tessa::workspace {

// The display form of the canonical path of an existing entry; throws tessa::Error (system text).
std::filesystem::path canonical_path(const std::filesystem::path& path);

// Creates (or reuses) parent/name, opens it and remembers it in the settings. The project's path.
// Throws "invalid project name", "parent folder does not exist", the system text, or the
// settings writer's text (the project is then open).
std::string create_project(core::AppState& state, const std::string& parent, const std::string& name);

// Opens an existing entry as the project and remembers it. Throws "folder does not exist", the
// system text, or the settings writer's text (the project is then open).
std::string open_project(core::AppState& state, const std::string& path);

// The open project's path text, when one is open (not tested for existence).
std::optional<std::string> current_project(const core::AppState& state);

}  // namespace tessa::workspace
