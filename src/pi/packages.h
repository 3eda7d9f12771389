// The engine's status (installed, version, program, packages) and its package commands: install
// and remove through the engine's own command line, and a list of installs one after the other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"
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

// What bounds the package runs: their time limits, in seconds, and the flag that stops them.
struct PackageRuns {
  std::uint64_t status_limit = 60;    // each of the version and list runs
  std::uint64_t install_limit = 300;  // each install or removal
  core::CancelFlag cancel;            // none: nothing but the limits ends a run
};

// Fails with "cancelled" when the flag is set before or during the runs.
EngineStatus engine_status(const std::filesystem::path& folder, const PackageRuns& runs = {});
std::string install_engine_package(const std::string& source, const std::filesystem::path& folder,
                                   const PackageRuns& runs = {});
std::string remove_engine_package(const std::string& source, const std::filesystem::path& folder,
                                  const PackageRuns& runs = {});

// Told each source's result as soon as it is known: the result, its place (from 1) and how many there are.
using InstallProgress = std::function<void(const json& result, std::size_t done, std::size_t total)>;

// One result per non-blank source: {"error"?, "ok", "source"}. Once the flag is set, the source
// under way and every later one fail with "cancelled", and no further install starts.
json install_package_list(const std::vector<std::string>& sources, const std::filesystem::path& folder,
                          const PackageRuns& runs = {}, const InstallProgress& progress = {});

}  // namespace tessa::pi
