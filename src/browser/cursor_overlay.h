// The agent's pointer in the pane's page: an arrow, a glow around the viewport and a click ring, drawn
// by one page script into the document element.
#pragma once

#include "platform/shell.h"

namespace tessa::browser {

// Shows the overlay (only while the pane is active) or hides it, and records what it drew in
// `overlay_shown`. Fails with the bridge's error, leaving the flag as it was.
void set_cursor_overlay(platform::Shell& shell, bool show);

}  // namespace tessa::browser
