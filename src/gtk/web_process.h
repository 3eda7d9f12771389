// What the shell's web views do about their web processes and their downloads.
// A view's web process can end under it: a crash, or WebKit ending a process it no longer trusts (2.50
// ends a page's process when a frame's http redirect to a file: address is refused). The view then
// shows nothing and answers no script until a new load starts it again.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace tessa::platform {

// Notes each end of the view's web process and calls `ended` (main thread) with the reason; the view
// counts as ended until its next load starts.
void watch_web_process(WebKitWebView* view, std::function<void(WebKitWebProcessTerminationReason)> ended);

// Whether the view's web process ended since its last load started.
bool web_process_ended(WebKitWebView* view);

// The reason for the log: "crashed", "exceeded its memory limit", "was ended by the program".
const char* ended_reason_text(WebKitWebProcessTerminationReason reason);

// Refuses every download that a page of `context` starts (a response sent as an attachment, a link
// with a download attribute, ...): nothing is written anywhere and no file is replaced.
void refuse_downloads(WebKitWebContext* context);

}  // namespace tessa::platform
