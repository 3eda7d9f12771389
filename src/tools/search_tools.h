// The read-only search tools: glob (paths matching a pattern) and grep (lines holding a
// text, ASCII case ignored). Both walk depth first in listing order without following
// links and never enter the folders of the skip list below the folder they search.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "tools/tool_context.h"
#include "util/json.h"

namespace tessa::tools {

json glob_arm(const ToolContext& context, const json& arguments);
json grep_arm(const ToolContext& context, const json& arguments);

struct GlobResult {
  std::vector<std::string> matches;
  bool truncated = false;
};

// Matches below the pattern's start folder; throws "invalid glob pattern: {}" or "cancelled".
GlobResult glob_tool(const std::filesystem::path& workspace_root, std::string pattern, bool full_access,
                     const core::CancelFlag& cancel_flag);

// {"matches": [{file, line, text}...], "ok": true[, "truncated": true]}; throws only "cancelled".
json grep_tool(const std::filesystem::path& search_folder, std::string_view query,
               const std::optional<std::string>& filter, const core::CancelFlag& cancel_flag = {});

// The pattern's start folder: up to the last "/" before its first "*", "?" or "[".
std::string glob_base_dir(std::string_view pattern);

// Whether a folder of this name is left out of the walks (26 build, cache and tool folder names).
bool skipped_dir_name(std::string_view name);

}  // namespace tessa::tools
