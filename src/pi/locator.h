// Finding the engine's program and turning it into the command line that starts it.
//   find_engine        TESSARIVOLTA_PI_PATH (trimmed, an existing file), else the first "pi" in an
//                      absolute PATH entry that is an executable regular file
//   engine_command     the link resolved, then: a .js/.mjs/.cjs script runs through a Node.js that
//                      meets the engine's minimum; anything else is started itself
//   choose_node        that Node.js: a "node" beside the "pi" link, else the first on PATH
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessa::pi {

// Told to every caller when no engine is found.
inline constexpr const char* kEngineNotFound =
    "Tessarivolta engine not found on PATH. Install it with: npm install -g --ignore-scripts "
    "@earendil-works/pi-coding-agent";

// The oldest Node.js the engine runs under.
inline constexpr int kNodeMinimum[3] = {22, 19, 0};

struct EngineCommand {
  std::filesystem::path program;
  std::vector<std::string> leading_args;  // empty, or the script that node runs
};

std::optional<std::filesystem::path> find_engine();

// Throws tessa::Error "the engine needs Node.js 22.19 or newer (found {})" when the engine is a
// script and no Node.js on the machine is new enough.
EngineCommand engine_command(const std::filesystem::path& engine_file);

// The Node.js that runs a script engine found at `engine_file` (the path as found, before links
// are resolved). Throws the error above when none is new enough.
std::filesystem::path choose_node(const std::filesystem::path& engine_file);

// "v22.19.0" (or "22.19.0") read as three numbers; none when it is not such a version.
std::optional<std::vector<int>> parse_node_version(const std::string& text);

// "failed to start the engine ({program}): {cause}"
std::string engine_start_failed(const std::filesystem::path& program, const std::string& cause);

}  // namespace tessa::pi
