// The tools that read and change the text of one file: read_file, write_file, edit_file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tools/tool_context.h"
#include "util/json.h"

namespace tessa::tools {

json read_file_arm(const ToolContext& context, const json& arguments);
json write_file_arm(const ToolContext& context, const json& arguments);
json edit_file_arm(const ToolContext& context, const json& arguments);

// The hint appended to "old_string not found in {}{}": empty, or ". Line {} holds the same text
// apart from surrounding whitespace: \"...\"" or ". The closest line is {}: \"...\"".
std::string edit_miss_hint(std::string_view text, std::string_view old_string);

// The trimmed line cut to 120 characters, with U+2026 appended when it was longer.
std::string quote_line(std::string_view line);

}  // namespace tessa::tools
