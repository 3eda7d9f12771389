// The browser pane's commands for the page: open, close, bounds, visible, navigate, history, paused,
// overlay, state, and the app-window capture.
#pragma once

#include "core/commands.h"

namespace tessa::browser {

void register_browser_commands(core::CommandRegistry& registry);

}  // namespace tessa::browser
