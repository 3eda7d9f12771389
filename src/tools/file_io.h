// Small file-system helpers shared by the file, folder and search tools.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tools/tool_context.h"

namespace tessa::tools {

// Throws tessa::Error(message) with the system error `err` nested behind it as the cause.
[[noreturn]] void fail_with_cause(const std::string& message, int err);
// The same with a cause of its own text.
[[noreturn]] void fail_with_cause(const std::string& message, const std::string& cause);

// Creates `dir` and its missing parents; an existing folder (or link to one) is fine.
// Throws tessa::Error with the system's text.
void make_dirs(const std::filesystem::path& dir);

// A tool path resolved against the workspace (links followed) and checked against the scope.
std::filesystem::path resolve_tool_path(const ToolContext& context, std::string_view raw);

// The same, except that a final component which is a symbolic link stays the link itself
// (its folder resolved and checked): the entry that delete, move and copy act on.
std::filesystem::path resolve_entry_path(const ToolContext& context, std::string_view raw);

// How a resolved path is written in results and messages.
std::string shown(const std::filesystem::path& path);

// Records the path's present state in the session checkpoint before it changes.
void record_prior_state(const ToolContext& context, const std::filesystem::path& path);

// Creates or truncates `path` and writes `bytes`; throws "write {}" with the cause behind it.
void write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Whether `path` lies inside `root` or is `root` (component by component, after lexical normalisation).
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace tessa::tools
