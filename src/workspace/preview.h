// The read-only text preview of one file of the open project.
#pragma once

#include <cstdint>
#include <string>

#include "core/app_state.h"

namespace tessa::workspace {

inline constexpr std::uintmax_t kPreviewMaxBytes = 300000;

// The whole UTF-8 text of a project file named relative to the project (leading "/" ignored).
// Throws "no project open", "root", "file does not exist", "path escapes the project root",
// "cannot preview a directory", "file too large to preview", "read {path}", or the system text.
std::string read_file_preview(const core::AppState& state, const std::string& path);

}  // namespace tessa::workspace
