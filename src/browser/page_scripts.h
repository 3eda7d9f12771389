// The scripts the core runs in the browser pane's page, built from the page-behaviour modules in
// browser/page/*.js (see the build). Each is a function of one argument, called as "({script})({argument})"
// through `page_script_call`.
#pragma once

namespace tessa::browser {

// (max): {url, path: "", title, text, elements, viewport, hint}. Values of password, card and one-time-code
// fields are never read.
extern const char* const browser_read_script;

// ({selector, name, text, x, y}): {selector, label, tag, x, y, editable} or {error}.
extern const char* const target_lookup_script;

// ({show, point: "x, y", click}): the agent's pointer, its glow and click ring; `show` false hides them.
extern const char* const cursor_overlay_script;

// Design mode's overlay and picks: ({on, hide, restore, report}).
extern const char* const design_script;

// (null): {x, y}, half the window's inner width and height.
extern const char* const viewport_centre_script;

// (null): {url, path: "", title}.
extern const char* const current_page_script;

// (null): the page's vertical scroll offset, rounded.
extern const char* const scroll_position_script;

// (null): {x, y}, the page's scroll offsets, unrounded.
extern const char* const page_offset_script;

// (null): {ready, url, title}: whether the document has left the "loading" state.
extern const char* const pane_ready_script;

// ("back" | "forward" | "reload"): the history step.
extern const char* const history_step_script;

}  // namespace tessa::browser
