/*
 * Unpacks the JSON arguments of the glob and grep tools, settles where the search starts and
 * passes the context's cancel flag along. Glob's result is wrapped into the answer here, while
 * grep's comes back already built. The skip list also steers grep's folder walk, which tests
 * subfolders but not the start, so a search started in "build" still runs.
 */
#include "tools/search_tools.h"

#include "core/json_fields.h"
#include "tools/dispatcher.h"
#include "tools/file_io.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace fs = std::filesystem;

namespace tessa::tools {

// Compares whole names with case: "build" is skipped, "Build" and "build2" are not.
bool skipped_dir_name(std::string_view name) {
  static constexpr std::string_view kSkipped[] = {
      ".m2",    ".git",    "dist",   "venv",     ".npm",    "Pods",     "build",      ".venv",       ".next",
      ".nuxt",  "target",  ".cache", ".cargo",   ".local",  "vendor",   "AppData",    ".rustup",     ".gradle",
      ".output", "coverage", ".terraform", "__pycache__", ".pnpm-store", ".svelte-kit", "node_modules",
      ".tessarivolta"};
  for (auto skipped : kSkipped)
    if (skipped == name) return true;
  return false;
}

json glob_arm(const ToolContext& context, const json& arguments) {
  // A pattern is absolute when it begins with "/"; anything else is relative to the workspace root.
  std::string pattern = workspace::expand_home(required_string_arg(arguments, "pattern"));
  GlobResult found = glob_tool(context.workspace_root, std::move(pattern), context.full_access, context.cancel_flag);
  json result = {{"matches", std::move(found.matches)}, {"ok", true}};
  if (found.truncated) result["truncated"] = true;
  return result;
}

json grep_arm(const ToolContext& context, const json& arguments) {
  const std::string query = required_string_arg(arguments, "query");
  std::optional<std::string> filter;
  if (const std::string* f = core::string_member(arguments, "globFilter")) filter = *f;
  fs::path folder = context.workspace_root;
  const std::string* path = core::string_member(arguments, "path");
  // A blank path counts as absent and leaves the workspace root; otherwise the untrimmed text is
  // resolved.
  if (path && !util::trim(*path).empty()) folder = resolve_tool_path(context, *path);
  return grep_tool(folder, query, filter, context.cancel_flag);
}

}  // namespace tessa::tools
