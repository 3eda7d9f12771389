// The tools that work on files and folders as wholes: list_dir, make_dir, delete_path,
// move_path and copy_path. Links are acted on as links: deleted, moved and copied
// themselves, never their targets.
#pragma once

#include <filesystem>

#include "tools/tool_context.h"
#include "util/json.h"

namespace tessa::tools {

json list_dir_arm(const ToolContext& context, const json& arguments);
json make_dir_arm(const ToolContext& context, const json& arguments);
json delete_path_arm(const ToolContext& context, const json& arguments);
json move_path_arm(const ToolContext& context, const json& arguments);
json copy_path_arm(const ToolContext& context, const json& arguments);

// Copies a file, a link (as a link) or a folder tree (merging into an existing folder).
// Throws tessa::Error with the system's text.
void copy_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

// Removes a folder tree, a file or a link (never what a link points to). Throws tessa::Error
// with the system's text.
void remove_path(const std::filesystem::path& path);

}  // namespace tessa::tools
