/*
 * Defines the page scripts' texts by including an .inc file as the initialiser of each pointer, so
 * the scripts are compiled into the program. The header's extern declarations must come first: a
 * namespace-scope const pointer otherwise has internal linkage, and other sources could not link
 * to it.
 */
#include "browser/page_scripts.h"

namespace tessa::browser {

// The .inc has to expand to a string-literal expression with no semicolon of its own, as the one
// after the include ends the definition.
const char* const browser_read_script =
#include "browser/page_browser_read.inc"
    ;
const char* const target_lookup_script =
#include "browser/page_target_lookup.inc"
    ;
const char* const cursor_overlay_script =
#include "browser/page_cursor_overlay.inc"
    ;
const char* const design_script =
#include "browser/page_design_script.inc"
    ;
const char* const viewport_centre_script =
#include "browser/page_viewport_centre.inc"
    ;
const char* const current_page_script =
#include "browser/page_current_page.inc"
    ;
const char* const scroll_position_script =
#include "browser/page_scroll_position.inc"
    ;
const char* const page_offset_script =
#include "browser/page_page_offset.inc"
    ;
const char* const pane_ready_script =
#include "browser/page_pane_ready.inc"
    ;
const char* const history_step_script =
#include "browser/page_history_step.inc"
    ;

}  // namespace tessa::browser
