// The input watch: the user's own key presses, clicks and wheel turns in the browser pane hand it back
// to them. The first such event while the agent may drive the pane claims a takeover once: the paused
// flag is set, the agent's pointer hidden and the page told with "pane-browser-takeover". Only the
// page's `pane_browser_paused` false re-arms the claim.
#pragma once

#include <memory>

#include "browser/pane_service.h"
#include "platform/shell.h"

namespace tessa::browser {

// Called on the main thread for every user input event in the pane (never for synthesised ones);
// never blocks: hiding the agent's pointer and telling the page run as a task on the pane's executor.
void pane_user_input(const std::shared_ptr<PaneService>& pane, const platform::UserInput& input);

// With TESSA_STARTUP_LOG set, the first pane of the process starts the thread "input-watch-log", which
// writes the input counters every 5 s; without it no thread runs.
void start_input_watch_log();

// Sets `paused` when the pane is active and not in design mode and nobody claimed it yet; true when
// this call claimed it (the takeover task is then posted).
bool claim_takeover(const std::shared_ptr<PaneService>& pane);

}  // namespace tessa::browser
