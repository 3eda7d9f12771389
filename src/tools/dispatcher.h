// The tool dispatcher: runs one tool call by name and turns its result or failure into a
// ToolOutcome with the activity summary, the model's content and the card's detail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/provider.h"
#include "tools/outcome.h"
#include "tools/tool_context.h"
#include "util/json.h"

namespace tessa::tools {

// Runs one call; never throws. Without a context it fails with "project tools require an open project".
// `name` is the name as the model wrote it (trimmed only to choose the arm).
ToolOutcome run_tool_call(const std::optional<ToolContext>& context, std::string_view name,
                          const json& arguments);
ToolOutcome run_tool_call(const ToolContext* context, std::string_view name, const json& arguments);
// The same for a model's tool call (its name and arguments).
ToolOutcome run_tool_call(const ToolContext* context, const llm::ToolCall& call);

// Chooses the arm by the trimmed name and returns its result; throws tessa::Error on failure
// ("cancelled" first when the run is stopped, "unknown tool: {}" for other names).
json dispatch_tool(const ToolContext& context, std::string_view name, const json& arguments);

// The text under `key`, as it is; otherwise throws "missing string argument '{key}'".
std::string required_string_arg(const json& arguments, std::string_view key);

// Whether the argument under `key` is the boolean true (absent or of another type: false).
bool true_arg(const json& arguments, std::string_view key);

// Sends `line` to the sink as "stdout" (when there is a sink), then keeps it in `lines`.
void emit_stdout_line(std::vector<std::string>& lines, const ConsoleLineSink& sink, std::string line);

// The activity line of a successful call: chosen by the name exactly as given.
std::string activity_summary(std::string_view name, const json& result);

// The failure label: the name as given, except "delegation", "package install", "package check".
std::string failure_label(std::string_view name);

}  // namespace tessa::tools
