/*
 * Draws or hides the agent's pointer by running a script in the pane's page.
 */
#include "browser/cursor_overlay.h"

#include "browser/devtools.h"
#include "browser/page_scripts.h"
#include "browser/pane_state.h"

namespace tessa::browser {

void set_cursor_overlay(platform::Shell& shell, bool show) {
  // Showing while inactive still runs the script, as a hide.
  const bool effective = show && pane_state().active.load();
  pane_eval(shell, page_script_call(cursor_overlay_script, json{{"show", effective}}));
  pane_state().overlay_shown.store(effective);
}

}  // namespace tessa::browser
