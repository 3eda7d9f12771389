// The workspace tree: the open project walked into nested nodes, bounded in depth, breadth and size.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "util/json.h"

namespace tessa::workspace {

struct TreeNode {
  std::string name;
  std::string path;  // relative to the project, "/"-separated; "" for the project itself
  std::string kind;  // "dir" or "file"
  std::optional<std::vector<TreeNode>> children;  // present for "dir"
};

inline constexpr unsigned kTreeMaxDepth = 8;
inline constexpr std::size_t kTreeEntriesPerFolder = 400;
inline constexpr std::size_t kTreeBudget = 5000;

// {"name","path","kind","children"}; children null for a file.
ordered_json tree_node_to_json(const TreeNode& node);

// Folders first, then names compared byte-wise after A-Z lower-casing (shorter prefix first).
bool tree_order(const TreeNode& a, const TreeNode& b);

// `path` relative to `root` with "/" between components; the whole path when not under `root`.
std::string tree_relative_path(const std::filesystem::path& root, const std::filesystem::path& path);

// Describes `path` (depth `depth`) within the walk of `root`; `budget` is shared and decremented.
// Throws "tree too deep" past depth 8 and "tree budget exhausted" when the budget is 0.
TreeNode build_workspace_tree(const std::filesystem::path& root, const std::filesystem::path& path,
                              unsigned depth, std::size_t& budget);

// The open project's tree. Throws "no project open", "project folder does not exist".
TreeNode workspace_tree(const core::AppState& state);

}  // namespace tessa::workspace
