/*
 * Walks the open project's folder on disk and turns it into nested nodes, which can then be
 * written as JSON. The builder calls itself for subfolders, and one budget passed by reference
 * runs through all those calls, so the whole walk shares a single limit. Children are sorted only
 * after their folder has been read, so the limits cut in directory order, not in display order.
 */
#include "workspace/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "util/error.h"
#include "util/text.h"

namespace tessa::workspace {
namespace fs = std::filesystem;

namespace {

// Matched by exact, case-sensitive name, against files as well as folders. The root of the walk is
// not tested, so a project folder called "build" still opens.
constexpr std::array<std::string_view, 8> kLeftOut = {".git",   "dist",   "venv",        "build",
                                                      ".venv", "target", "__pycache__", "node_modules"};

bool left_out(std::string_view name) {
  return std::find(kLeftOut.begin(), kLeftOut.end(), name) != kLeftOut.end();
}

// stat follows symbolic links: a link to a folder counts as a folder, a broken link as a file.
bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TreeNode file_node(const fs::path& root, const fs::path& path, std::string name) {
  return TreeNode{std::move(name), tree_relative_path(root, path), "file", std::nullopt};
}

}  // namespace

ordered_json tree_node_to_json(const TreeNode& node) {
  ordered_json j = ordered_json::object();
  j["name"] = node.name;
  j["path"] = node.path;
  j["kind"] = node.kind;
  // An empty folder gives [] and a file gives null, so a reader can tell them apart.
  if (node.children) {
    ordered_json children = ordered_json::array();
    for (const auto& child : *node.children) children.push_back(tree_node_to_json(child));
    j["children"] = std::move(children);
  } else {
    j["children"] = nullptr;
  }
  return j;
}

bool tree_order(const TreeNode& a, const TreeNode& b) {
  const bool a_dir = a.kind == "dir";
  const bool b_dir = b.kind == "dir";
  if (a_dir != b_dir) return a_dir;
  return util::ascii_lower_less(a.name, b.name);
}

std::string tree_relative_path(const fs::path& root, const fs::path& path) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return path.string();
  }
  std::string out;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!out.empty()) out += '/';
    out += p->string();
  }
  return out;
}

TreeNode build_workspace_tree(const fs::path& root, const fs::path& path, unsigned depth, std::size_t& budget) {
  if (depth > kTreeMaxDepth) fail("tree too deep");
  if (budget == 0) fail("tree budget exhausted");
  --budget;
  std::string name = path.has_filename() ? path.filename().string() : root.string();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return file_node(root, path, std::move(name));

  TreeNode node{std::move(name), tree_relative_path(root, path), "dir", std::vector<TreeNode>{}};
  auto& children = *node.children;
  if (DIR* dir = ::opendir(path.c_str())) {
    // Left-out names such as ".git" count towards the 400 too; "." and ".." do not.
    std::size_t examined = 0;
    while (examined < kTreeEntriesPerFolder) {
      const dirent* entry = ::readdir(dir);
      if (!entry) break;
      const std::string_view entry_name = entry->d_name;
      if (entry_name == "." || entry_name == "..") continue;
      ++examined;
      if (budget == 0) break;
      if (left_out(entry_name)) continue;
      const fs::path entry_path = path / entry->d_name;
      const bool folder = entry->d_type == DT_DIR ||
                          ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) && is_folder(entry_path));
      if (folder) {
        // A folder inside a depth-8 folder would be at depth 9 and is dropped here, while files
        // beside it are still listed.
        try {
          children.push_back(build_workspace_tree(root, entry_path, depth + 1, budget));
        } catch (const Error&) {
          // too deep or out of budget: the entry is left out
        }
      } else {
        --budget;
        children.push_back(file_node(root, entry_path, std::string(entry_name)));
      }
    }
    ::closedir(dir);
  }
  if (children.size() >= 2) std::stable_sort(children.begin(), children.end(), tree_order);
  return node;
}

TreeNode workspace_tree(const core::AppState& state) {
  const auto project = state.current_project_path();
  if (!project) fail("no project open");
  struct stat st {};
  // Without this check a missing project would come back as an empty folder, because the builder
  // goes on when stat fails.
  if (::stat(project->c_str(), &st) != 0) fail("project folder does not exist");
  std::size_t budget = kTreeBudget;
  return build_workspace_tree(*project, *project, 0, budget);
}

}  // namespace tessa::workspace
