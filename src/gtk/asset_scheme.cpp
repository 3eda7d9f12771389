/*
 * Answers page requests for the app's own URI scheme from an asset source held in memory.
 * Registration hands WebKit the serve callback with the source as its user data; each request is
 * then resolved by path and finished exactly once, with a response or with an error.
 */
#include "gtk/asset_scheme.h"

#include <libsoup/soup.h>

#include <exception>
#include <string>

namespace tessa::platform {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* source = static_cast<const config::AssetSource*>(user_data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  try {
    auto asset = config::resolve_asset_request(path ? path : "", *source);
    const auto size = static_cast<gint64>(asset.body.size());
    // The body moves to the heap because WebKit reads the stream after this function has returned;
    // the free function deletes the string with the last reference to the bytes. The size is taken
    // before the move empties asset.body.
    auto* body = new std::string(std::move(asset.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    // For example text/html becomes text/html;charset=utf-8, while image/png stays as it is.
    const std::string content_type = asset.mime.starts_with("text/") ? asset.mime + ";charset=utf-8" : asset.mime;
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (asset.csp) soup_message_headers_append(headers, "Content-Security-Policy", asset.csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  } catch (const std::exception& e) {
    // A failed lookup ends the request as a load error carrying the exception's text; 404 is the
    // error's code here, not an HTTP status.
    GError* error = g_error_new_literal(g_quark_from_static_string("tessa-asset"), 404, e.what());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const char* scheme, const config::AssetSource* source) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  // The cast only fits the source into a gpointer, as serve reads it as const again. No destroy
  // function is given, so the context does not own it.
  webkit_web_context_register_uri_scheme(context, scheme, serve, const_cast<config::AssetSource*>(source), nullptr);
}

}  // namespace tessa::platform
