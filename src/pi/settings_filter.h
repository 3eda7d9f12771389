// After the one catalog package that needs it is installed, its entry in the engine's own
// settings file becomes a resource filter: the source and the eight extension files to load.
#pragma once

#include <filesystem>
#include <string>

namespace tessa::pi {

inline constexpr const char* kFilteredPackage = "npm:@zerkov/personal-pi-extensions";

// The engine's settings file: $PI_CODING_AGENT_DIR/settings.json, else ~/.pi/agent/settings.json.
// Throws "cannot find the home directory that holds the engine settings".
std::filesystem::path engine_settings_path();

// Rewrites the package's entry (atomically, keeping the file's mode). Throws tessa::Error with the
// step's message; the file is left as it was on every failure.
void apply_resource_filter(const std::string& normalized_source);

}  // namespace tessa::pi
