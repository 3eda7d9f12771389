// Synthetic pointer and keyboard events for a web view: GDK events marked as sent (`send_event`), handed
// to the view's widget, which passes them to the page as trusted input.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "util/json.h"

namespace tessa::platform {

// "Input.dispatchMouseEvent" parameters. Throws tessa::Error on parameters it cannot carry out.
void dispatch_mouse_event(WebKitWebView* view, const json& params);

// "Input.dispatchKeyEvent" parameters ("char" inserts its text). Throws tessa::Error likewise.
void dispatch_key_event(WebKitWebView* view, const json& params);

// The GDK key value of a DOM key name ("Enter", "PageDown", "a"); 0 when there is none.
unsigned key_value_for(const std::string& key);

}  // namespace tessa::platform
