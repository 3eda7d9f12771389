// The page <-> core transport of window "main": a script-message handler with reply that only the
// isolated script world "tessa" can see, a bridge script in that world (top frame only) that relays the
// page's window messages, and core events handed to the page through the same world (one function text for
// every event, the event's JSON its argument).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "util/json.h"

namespace tessa::platform {

// The bridge script injected into world "tessa" of the top frame; it serves only documents of `origin`.
std::string bridge_script(std::string_view origin);

class PageChannel {
 public:
  // Installs the handler and the bridge script on `manager`. Calls are answered only while `view`
  // shows a document of `origin`. Main thread only.
  PageChannel(WebKitUserContentManager* manager, WebKitWebView* view, std::string origin, PageCallHandler handler);
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // Posts an event to the page. Main thread only.
  void deliver_event(std::string_view event, const ordered_json& payload);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  bool view_shows_app_origin() const;

  WebKitUserContentManager* manager_;
  WebKitWebView* view_;
  std::string origin_;
  PageCallHandler handler_;
};

}  // namespace tessa::platform
