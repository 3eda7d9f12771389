// The engine's status (installed, version, program, packages) and its package commands: install
// and remove through the engine's own command line, and a list of installs one after the other.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace tessa::pi {

struct EnginePackage {
  std::string source;
  std::string name;
  std::optional<std::string> path;
  bool filtered = false;
};

struct EngineStatus {
  bool installed = false;
  std::optional<std::string> version;
  std::optional<std::string> binary;
  std::vector<EnginePackage> packages;
  std::optional<std::string> error;
};

// The page's form: keys in declared order.
ordered_json status_to_page_json(const EngineStatus& status);
// The agent's form: keys sorted.
json status_to_tool_json(const EngineStatus& status);

// Trimmed; "npm:", "git:", "http://", "https://" and local paths ("/", "./", "../", "~") kept as
// they are; anything else gets "npm:" in front. Empty: "package source is empty".
std::string normalize_package_source(const std::string& source);

// Whether a trimmed list line names a package (a scheme above or a local path).
bool is_package_line(const std::string& trimmed);

// The packages in the engine's "list" output.
std::vector<EnginePackage> parse_engine_list(const std::string& output);

EngineStatus engine_status(const std::filesystem::path& folder);
std::string install_engine_package(const std::string& source, const std::filesystem::path& folder);
std::string remove_engine_package(const std::string& source, const std::filesystem::path& folder);
// One result per non-blank source: {"error"?, "ok", "source"}.
json install_package_list(const std::vector<std::string>& sources, const std::filesystem::path& folder);

// Time limits of the package runs, in seconds.
inline constexpr std::uint64_t kStatusLimit = 60;
inline constexpr std::uint64_t kInstallLimit = 300;

}  // namespace tessa::pi
