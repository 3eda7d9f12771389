/*
 * Carries calls from the page to a handler and hands back answers and events. A script injected at
 * document start runs in a script world apart from the page's own; its messages reach on_message,
 * which checks the view's address, parses the call and passes it on with a one-shot answer
 * callback. That callback may be used later and from another thread, because finish_reply
 * completes the reply on the main context. Events go the other way as asynchronous function calls
 * into the same world.
 */
#include "gtk/page_channel.h"

#include <atomic>
#include <exception>
#include <memory>

namespace tessa::platform {
namespace {

constexpr const char* kPageChannelScript =
#include "gtk/page_page_channel.inc"
    ;
constexpr const char* kPageEventScript =
#include "gtk/page_page_event.inc"
    ;

const std::string& event_function_body() {
  // The same text for every event: the web process compiles it once and keeps no code per event.
  static const std::string body =
      "return (" + std::string(kPageEventScript) + ")({origin, message: JSON.parse(message)});";
  return body;
}

constexpr const char* kWorld = "tessa";
// The constructor spells this name again in the signal detail "::ipc", so the two must change
// together.
constexpr const char* kHandlerName = "ipc";

// Hands the core's answer back to the waiting page promise. Runs on the main thread.
struct PendingReply {
  // Both pointers are owned references, released only in finish_reply, so each pending reply must
  // pass through it exactly once.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

gboolean finish_reply(gpointer data) {
  auto* item = static_cast<std::pair<PendingReply, std::string>*>(data);
  JSCValue* value = jsc_value_new_from_json(item->first.context, item->second.c_str());
  if (value != nullptr) {
    webkit_script_message_reply_return_value(item->first.reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(item->first.reply, "the answer could not be read");
  }
  webkit_script_message_reply_unref(item->first.reply);
  g_object_unref(item->first.context);
  delete item;
  return G_SOURCE_REMOVE;
}

}  // namespace

std::string bridge_script(std::string_view origin) {
  return "(" + std::string(kPageChannelScript) + ")(" + util::dump_compact(json(std::string(origin))) + ");";
}

PageChannel::PageChannel(WebKitUserContentManager* manager, WebKitWebView* view, std::string origin,
                       PageCallHandler handler)
    : manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))),
      view_(view),
      origin_(std::move(origin)),
      handler_(std::move(handler)) {
  const std::string source = bridge_script(origin_);
  WebKitUserScript* script =
      webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so that no message can arrive without a listener.
  g_signal_connect(manager_, "script-message-with-reply-received::ipc", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, kHandlerName, kWorld);
}

// Disconnecting keeps a later message from reaching a destroyed object. Answers still pending hold
// their own references and never touch the channel.
PageChannel::~PageChannel() {
  g_signal_handlers_disconnect_by_data(manager_, this);
  webkit_user_content_manager_unregister_script_message_handler_in_world(manager_, kHandlerName, kWorld);
  g_object_unref(manager_);
}

bool PageChannel::view_shows_app_origin() const {
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  return text.size() > origin_.size() && text.starts_with(origin_) && text[origin_.size()] == '/';
}

gboolean PageChannel::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self_ptr) {
  auto* self = static_cast<PageChannel*>(self_ptr);
  // The handler lives only in world "tessa" of the top frame; a document of another origin gets no answer.
  if (!self->view_shows_app_origin()) {
    webkit_script_message_reply_return_error_message(reply, "not available");
    return TRUE;
  }
  std::string cmd;
  json args = json::object();
  try {
    char* text = jsc_value_to_json(value, 0);
    // A value with no JSON form becomes "null", whose lookup of "cmd" throws and ends as a
    // malformed call.
    const std::string json_text = text ? text : "null";
    g_free(text);
    json message = util::parse_json(json_text);
    cmd = message.at("cmd").get<std::string>();
    if (message.contains("args")) args = std::move(message["args"]);
  } catch (const Error& e) {
    // Nested too deep for the core to hold safely: refused with the reader's text.
    webkit_script_message_reply_return_error_message(reply, e.what());
    return TRUE;
  } catch (const std::exception&) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }

  // The signal only lends these objects, and the answer may come after this function has returned.
  PendingReply pending{webkit_script_message_reply_ref(reply),
                       JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  auto answered = std::make_shared<std::atomic<bool>>(false);
  core::Reply answer = [pending, answered](bool ok, const ordered_json& result) {
    // Copies of the callback share this flag, so the first answer wins and a second cannot release
    // the references again.
    if (answered->exchange(true)) return;
    ordered_json envelope = {{"ok", ok}, {"value", result}};
    auto* item = new std::pair<PendingReply, std::string>(pending, util::dump_compact(envelope));
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, finish_reply, item, nullptr);
  };
  try {
    self->handler_(cmd, std::move(args), answer);
  } catch (const std::exception& e) {
    // Has no effect if the handler had already answered before throwing.
    answer(false, ordered_json(e.what()));
  } catch (...) {
    answer(false, ordered_json("the command failed"));
  }
  return TRUE;
}

void PageChannel::deliver_event(std::string_view event, const ordered_json& payload) {
  const ordered_json message = {{"tessa", "event"}, {"event", std::string(event)}, {"payload", payload}};
  const std::string text = util::dump_compact(message);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "origin", g_variant_new_string(origin_.c_str()));
  // The message travels as a string argument, not as script text, so payload content cannot alter
  // the function body.
  g_variant_builder_add(&args, "{sv}", "message", g_variant_new_string(text.c_str()));
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  const std::string& body = event_function_body();
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()), arguments,
                                                 kWorld, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

}  // namespace tessa::platform
