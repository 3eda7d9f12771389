// The tool catalogue offered to the model (30 function definitions) and the two filters
// that derive the subagent list and the read-only list of the plan and ask modes.
#pragma once

#include <string_view>

#include "util/json.h"

namespace tessa::tools {

// A new array of the 30 tool entries {"function": {description, name, parameters}, "type": "function"}.
json tool_definitions();

// Deep copy of `list` without the entries whose /function/name is exactly "task".
json subagent_tool_definitions(const json& list);

// Deep copy of `list` without the entries that a read-only mode (plan, ask) withholds;
// with `read_only` false nothing is withheld. Entries without a string name always pass.
json read_only_tool_definitions(const json& list, bool read_only);

// True for the names that a read-only mode withholds: everything except glob, grep, task,
// done, list_dir, read_file, git_status and browser_read (an empty or unknown name too).
bool withheld_when_read_only(std::string_view name);

}  // namespace tessa::tools
