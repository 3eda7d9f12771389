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

// The keyboard focus lent to a view for the agent's key until the page has handled it: WebKit hands a key
// the page left unhandled back to GTK, which routes it to the window's focus widget, so with the focus
// elsewhere (the chat, say) the agent's key would land there and the view would drop its next key.
struct FocusLoan {
  GtkWindow* window = nullptr;    // null when nothing was lent
  GtkWidget* view = nullptr;
  GtkWidget* previous = nullptr;  // a reference is held; may be null (no focus widget)
};
FocusLoan lend_focus(WebKitWebView* view);
// Gives the focus back to where it was, unless it has moved off the view meanwhile (the user's own click).
void return_focus(FocusLoan& loan);

// The GDK key value of a DOM key name ("Enter", "PageDown", "a"); names longer than one character match
// regardless of case ("enter", "pagedown"); 0 when there is none.
unsigned key_value_for(const std::string& key);
// The error text for a key name with no key value: it lists the names that can be pressed.
std::string unknown_key_text(const std::string& key);

}  // namespace tessa::platform
