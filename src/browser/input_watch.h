// The input watch: the user's own key presses, clicks and wheel turns in the browser pane hand it back
// to them. The first such event while the agent may drive the pane claims a takeover once: the paused
// flag is set, the agent's pointer hidden and the page told with "pane-browser-takeover". Only the
// page's `pane_browser_paused` false re-arms the claim.
#pragma once

#include "platform/shell.h"

namespace tessa::browser {

// Called on the main thread for every user input event in the pane (never for synthesised ones);
// never blocks: the overlay and the event go to a short "takeover" thread.
void pane_user_input(platform::Shell& shell, const platform::UserInput& input);

// The first pane of the process keeps the shell for the takeover thread and starts the diagnostics
// thread "input-watch-log".
void register_pane_window(platform::Shell& shell);

// Sets `paused` when the pane is active and not in design mode and nobody claimed it yet; true when
// this call claimed it (the takeover thread is then started).
bool claim_takeover();

}  // namespace tessa::browser
