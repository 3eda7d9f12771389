// The page scripts the agent's pane actions run in the browser pane's page: reading the page, finding
// the element an action aims at, and a few expressions (the viewport's centre, the current page, the
// scroll offset). The two functions are called as "({script})({argument})".
#pragma once

namespace tessa::browser {

// function(max): {url, path: "", title, text, elements, viewport, hint}. Values of password, card and
// one-time-code fields are never read.
extern const char* const browser_read_script;

// function({selector, name, text, x, y}): {selector, label, tag, x, y, editable} or {error}.
extern const char* const target_lookup_script;

// {x, y}: half the window's inner width and height.
extern const char* const viewport_centre_script;

// {url, path: "", title}.
extern const char* const current_page_script;

// The page's vertical scroll offset, rounded.
extern const char* const scroll_position_script;

// {x, y}: the page's scroll offsets, unrounded.
extern const char* const page_offset_script;

}  // namespace tessa::browser
