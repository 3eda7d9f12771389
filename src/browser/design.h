// Design mode in the browser pane: the page switches it on and off, polls for what the user picked, and asks
// for a picture of each picked element. `design_script` does the work inside the pane's page.
#pragma once

#include "core/commands.h"

namespace tessa::browser {

// pane_design_set, pane_design_poll and pane_design_shot.
void register_design_commands(core::CommandRegistry& registry);

}  // namespace tessa::browser
