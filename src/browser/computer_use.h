// The agent's browser actions: where one runs (the browser pane when it is open and shown, otherwise
// the page's own browser tab through the page bridge) and the tool arms that reach them.
#pragma once

#include <string>

#include "tools/tool_context.h"
#include "util/json.h"

namespace tessa::browser {

// How long an agent action waits for the page.
inline constexpr std::uint64_t kActionLimitSeconds = 30;

// Runs one action ("open", "read", "click", ...) with its arguments unchanged. Throws "cancelled",
// "computer use needs the app window", or the executor's own failure text.
json run_computer_use(const tools::ToolContext& context, const std::string& action, const json& arguments);

// Adds the arms of browser_open ... browser_drag, browser_screenshot and take_screenshot.
void add_browser_tool_arms(tools::ExternalArms& arms);

}  // namespace tessa::browser
