#include "gtk/web_process.h"

#include <cstdio>
#include <memory>

namespace tessa::platform {
namespace {

constexpr const char* kEndedKey = "tessa-web-process-ended";

using Ended = std::function<void(WebKitWebProcessTerminationReason)>;

void process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer ended) {
  g_object_set_data(G_OBJECT(view), kEndedKey, GINT_TO_POINTER(1));
  const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "tessa-label"));
  std::fprintf(stderr, "webview: the web process of %s %s\n", label != nullptr ? label : "a web view",
               ended_reason_text(reason));
  if (ended != nullptr) (*static_cast<Ended*>(ended))(reason);
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) g_object_set_data(G_OBJECT(view), kEndedKey, nullptr);
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Cancelled before a destination is decided, so nothing is created; a handled "decide-destination"
  // without a destination cancels it too, should WebKit still ask.
  g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) -> gboolean {
                     webkit_download_cancel(d);
                     return TRUE;
                   }),
                   nullptr);
  std::fputs("webview: a download was refused\n", stderr);
  webkit_download_cancel(download);
}

}  // namespace

void watch_web_process(WebKitWebView* view, Ended ended) {
  g_signal_connect_data(
      view, "web-process-terminated", G_CALLBACK(process_ended), ended ? new Ended(std::move(ended)) : nullptr,
      +[](gpointer data, GClosure*) { delete static_cast<Ended*>(data); }, GConnectFlags(0));
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
}

bool web_process_ended(WebKitWebView* view) { return g_object_get_data(G_OBJECT(view), kEndedKey) != nullptr; }

const char* ended_reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended by the program";
  }
  return "ended";
}

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(download_started), nullptr);
}

}  // namespace tessa::platform
