/*
 * Turns the page's pane commands into shell calls and changes to the shared pane state. The
 * handlers read their arguments by name and reach the pane through the context's shell; open
 * instead goes through the PaneService captured at registration. Commands with nothing to report
 * answer null. The `active` and `paused` flags in pane_state() are stored before the pane itself
 * is touched, so they hold even when no pane exists.
 */
#include "browser/commands.h"

#include <algorithm>

#include "browser/app_capture.h"
#include "browser/cursor_overlay.h"
#include "browser/devtools.h"
#include "browser/page_scripts.h"
#include "browser/pane.h"
#include "browser/pane_address.h"
#include "browser/pane_state.h"
#include "util/error.h"

namespace tessa::browser {
namespace {

using core::Args;
using core::CommandContext;
using core::Runs;


ordered_json open(const std::shared_ptr<PaneService>& pane, const Args& a) {
  PaneOpenArgs args;
  args.url = a.text("url");
  args.x = a.number("x");
  args.y = a.number("y");
  args.width = a.number("width");
  args.height = a.number("height");
  pane_browser_open(pane, args);
  return nullptr;
}

ordered_json close(const Args&, const CommandContext& ctx) {
  reset_pane(*ctx.shell);
  return nullptr;
}

// The page keeps reporting its layout while no pane exists: that is not an error.
ordered_json bounds(const Args& a, const CommandContext& ctx) {
  const double x = a.number("x"), y = a.number("y"), width = a.number("width"), height = a.number("height");
  if (!ctx.shell->has_web_view(kPaneLabel)) return nullptr;
  // Width and height are raised to at least 1, so a layout collapsed to 0 by 0 is placed as 1 by
  // 1; the position passes through unchanged.
  ctx.shell->place_child_view(kPaneLabel, {x, y, std::max(width, 1.0), std::max(height, 1.0)});
  return nullptr;
}

ordered_json navigate(const Args& a, const CommandContext& ctx) {
  // The address is worked out before the pane is touched, and the view gets pane_address's result,
  // not the raw text.
  const std::string url = pane_address(a.text("url"));
  pane_webview(*ctx.shell);
  ctx.shell->navigate_child_view(kPaneLabel, url);
  return nullptr;
}

ordered_json history(const Args& a, const CommandContext& ctx) {
  const std::string action = a.text("action");
  // Only these three words get through, and an unknown one fails before the pane is looked up. The
  // action then travels as a JSON argument of the script, not as script text.
  if (action != "back" && action != "forward" && action != "reload") fail("unknown browser action: " + action);
  pane_webview(*ctx.shell);
  ctx.shell->run_child_view_script(kPaneLabel, page_script_call(history_step_script, action));
  return nullptr;
}

ordered_json visible(const Args& a, const CommandContext& ctx) {
  const bool show = a.boolean("visible");
  // Stored before the check for a pane, because other code reads the flag: run_computer_use sends
  // actions to the pane only while it is set, and set_cursor_overlay draws only then.
  pane_state().active.exchange(show);
  if (!ctx.shell->has_web_view(kPaneLabel)) return nullptr;
  ctx.shell->set_child_view_visible(kPaneLabel, show);
  return nullptr;
}

// Answers the flag as it now stands: the page shows that answer, never its own copy.
ordered_json paused(const Args& a, const CommandContext& ctx) {
  const bool value = a.boolean("paused");
  // The flag changes before the overlay is hidden, so a failed hide cannot undo the pause.
  // Clearing the pause does not draw the overlay again.
  pane_state().paused.exchange(value);
  if (value) {
    try {
      set_cursor_overlay(*ctx.shell, false);
    } catch (const std::exception&) {
      // no pane, or it did not answer: the user has it either way
    }
  }
  return ordered_json(pane_state().paused.load());
}

ordered_json overlay(const Args& a, const CommandContext& ctx) {
  // Asking to show it while the pane is inactive hides it instead, as set_cursor_overlay combines
  // the request with the `active` flag.
  set_cursor_overlay(*ctx.shell, a.boolean("visible"));
  return nullptr;
}

ordered_json state(const Args&, const CommandContext& ctx) {
  return ordered_json(pane_eval(*ctx.shell, page_script_call(pane_ready_script, nullptr)));
}

ordered_json capture(const Args&, const CommandContext& ctx) { return capture_app_window_png(*ctx.shell); }

}  // namespace

void register_browser_commands(core::CommandRegistry& registry, std::shared_ptr<PaneService> pane) {
  // The lambda holds its own shared_ptr copy, so the service lives at least as long as this
  // handler.
  registry.add("pane_browser_open", Runs::Async,
               [pane](const Args& a, const CommandContext&) { return open(pane, a); });
  registry.add("pane_browser_close", Runs::Async, close);
  registry.add("pane_browser_bounds", Runs::Async, bounds);
  registry.add("pane_browser_navigate", Runs::Async, navigate);
  registry.add("pane_browser_history", Runs::Async, history);
  registry.add("pane_browser_visible", Runs::Async, visible);
  registry.add("pane_browser_paused", Runs::Async, paused);
  registry.add("pane_browser_overlay", Runs::Async, overlay);
  registry.add("pane_browser_state", Runs::Async, state);
  registry.add("capture_pane_png", Runs::Async, capture);
}

}  // namespace tessa::browser
