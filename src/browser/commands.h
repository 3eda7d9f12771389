// The browser pane's commands for the page: open, close, bounds, visible, navigate, history, paused,
// overlay, state, and the app-window capture.
#pragma once

#include <memory>

#include "browser/pane_service.h"
#include "core/commands.h"

namespace tessa::browser {

void register_browser_commands(core::CommandRegistry& registry, std::shared_ptr<PaneService> pane);

}  // namespace tessa::browser
