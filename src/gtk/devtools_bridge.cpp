#include "gtk/devtools_bridge.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "gtk/synthetic_input.h"
#include "gtk/web_process.h"
#include "util/error.h"
#include "util/json.h"

namespace tessa::platform {
namespace {

using Failure = DevToolsReply::Failure;
using Handler = void (*)(WebKitWebView* view, const json& params, DevToolsDone& done);

DevToolsReply ok(json result) { return {Failure::None, std::move(result), {}}; }
DevToolsReply failed(Failure kind, std::string detail) { return {kind, nullptr, std::move(detail)}; }

// Keeps `done` alive through an asynchronous WebKit call; a capture's clip rides along.
struct Pending {
  DevToolsDone done;
  json clip = nullptr;
  FocusLoan focus;
};

constexpr const char* kEvaluationBody =
#include "gtk/page_evaluation.inc"
    ;
constexpr const char* kWheelWatchBody =
#include "gtk/page_wheel_watch.inc"
    ;

// The evaluation body with `expression` in place of its marker (see evaluation.js).
std::string evaluation_body(std::string expression) {
  while (!expression.empty() && (expression.back() == ';' || g_ascii_isspace(expression.back()))) {
    expression.pop_back();
  }
  std::string body = kEvaluationBody;
  static constexpr std::string_view kMarker = "TESSA_EXPRESSION";
  body.replace(body.find(kMarker), kMarker.size(), expression);
  return body;
}

json exception_reply(const std::string& description) {
  return {
      {"exceptionDetails", {{"text", "Uncaught"}, {"exception", {{"type", "object"}, {"description", description}}}}}};
}

// A script still running when its document is left (another one commits, or the back-forward cache puts the
// old one to sleep) may never settle. Each view keeps its scripts in flight, and a commit answers those still
// waiting, as a debugger answers for a page that navigated away.
struct Evaluation {
  DevToolsDone done;  // empty once answered
};
using InFlight = std::vector<std::weak_ptr<Evaluation>>;
constexpr const char* kInFlightKey = "tessa-evaluations";

void answer(Evaluation& evaluation, DevToolsReply reply) {
  if (!evaluation.done) return;
  const DevToolsDone done = std::move(evaluation.done);
  evaluation.done = nullptr;
  done(std::move(reply));
}

constexpr const char* kProcessEnded = "its page ended with its web process; the next navigation loads a page again";

void answer_in_flight(WebKitWebView* view, const char* why) {
  InFlight left;
  left.swap(*static_cast<InFlight*>(g_object_get_data(G_OBJECT(view), kInFlightKey)));
  for (const auto& waiting : left) {
    if (const auto evaluation = waiting.lock()) answer(*evaluation, failed(Failure::NotReady, why));
  }
}

void document_committed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) answer_in_flight(view, "its page changed before the script finished");
}

void process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  answer_in_flight(view, kProcessEnded);
}

std::shared_ptr<Evaluation> in_flight(WebKitWebView* view, DevToolsDone done) {
  auto* scripts = static_cast<InFlight*>(g_object_get_data(G_OBJECT(view), kInFlightKey));
  if (scripts == nullptr) {
    scripts = new InFlight();
    g_object_set_data_full(
        G_OBJECT(view), kInFlightKey, scripts, +[](gpointer p) { delete static_cast<InFlight*>(p); });
    g_signal_connect(view, "load-changed", G_CALLBACK(document_committed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(process_ended), nullptr);
  }
  std::erase_if(*scripts, [](const std::weak_ptr<Evaluation>& w) { return w.expired(); });
  auto evaluation = std::make_shared<Evaluation>(Evaluation{std::move(done)});
  scripts->push_back(evaluation);
  return evaluation;
}

// A web process that ends fails the scripts it was running before the view reports its end, and under load
// that report can come several main-loop turns later. A script's own error is the page's verdict and is
// answered after one turn; any other failure stays in flight for up to five seconds (well inside a caller's
// deadline) so that the view's report, when it comes, answers it as the page's end.
struct LateFailure {
  std::shared_ptr<Evaluation> evaluation;
  WebKitWebView* view;  // held
  DevToolsReply reply;
};

constexpr guint kEndReportWaitMs = 5000;

void answer_failure(WebKitWebView* view, const std::shared_ptr<Evaluation>& evaluation, DevToolsReply reply,
                    bool page_verdict) {
  g_timeout_add_full(
      page_verdict ? G_PRIORITY_DEFAULT_IDLE : G_PRIORITY_DEFAULT, page_verdict ? 0 : kEndReportWaitMs,
      +[](gpointer data) -> gboolean {
        auto& late = *static_cast<LateFailure*>(data);
        answer(*late.evaluation,
               web_process_ended(late.view) ? failed(Failure::NotReady, kProcessEnded) : std::move(late.reply));
        return G_SOURCE_REMOVE;
      },
      new LateFailure{evaluation, WEBKIT_WEB_VIEW(g_object_ref(view)), std::move(reply)},
      +[](gpointer data) {
        auto* late = static_cast<LateFailure*>(data);
        g_object_unref(late->view);
        delete late;
      });
}

void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::shared_ptr<Evaluation>> pending(static_cast<std::shared_ptr<Evaluation>*>(data));
  Evaluation& evaluation = **pending;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    const std::string message = error != nullptr ? error->message : "no result";
    // A script that does not compile fails here; it is the page's verdict, like a thrown error.
    const bool script_failed = error != nullptr && error->domain == WEBKIT_JAVASCRIPT_ERROR &&
                               error->code == WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED;
    if (error != nullptr) g_error_free(error);
    answer_failure(WEBKIT_WEB_VIEW(source), *pending,
                   script_failed ? ok(exception_reply(message)) : failed(Failure::CallFailed, message), script_failed);
    return;
  }
  char* text = jsc_value_to_json(value, 0);
  g_object_unref(value);
  if (text == nullptr) {
    answer(evaluation, ok({{"result", {{"type", "object"}}}}));
    return;
  }
  json folded;
  try {
    folded = util::parse_json(text);  // the page's value: nested no deeper than every outside value
  } catch (const Error& e) {
    g_free(text);
    answer(evaluation, failed(Failure::Unreadable, e.what()));
    return;
  }
  g_free(text);
  if (folded.contains("x")) {
    answer(evaluation, ok(exception_reply(folded["x"].is_string() ? folded["x"].get<std::string>() : "")));
  } else if (folded.contains("u")) {
    answer(evaluation, ok({{"result", {{"type", "undefined"}}}}));
  } else {
    json result = {{"type", folded.value("t", "object")}};
    if (folded.contains("v")) result["value"] = folded["v"];
    answer(evaluation, ok({{"result", std::move(result)}}));
  }
}

void runtime_evaluate(WebKitWebView* view, const json& params, DevToolsDone& done) {
  const auto expression = params.find("expression");
  if (expression == params.end() || !expression->is_string()) {
    done(failed(Failure::CallFailed, "Runtime.evaluate needs an expression"));
    return;
  }
  const std::string body = evaluation_body(expression->get<std::string>());
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr, evaluated,
                                                 new std::shared_ptr<Evaluation>(in_flight(view, std::move(done))));
}

cairo_status_t append_png(void* out, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The part of a whole-document snapshot that a clip names (CSS pixels of the page, times the snapshot's
// device scale), kept inside the picture and at least one pixel each way. Takes `surface` over.
cairo_surface_t* clipped(cairo_surface_t* surface, const json& clip) {
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(surface, &sx, &sy);
  const int full_w = cairo_image_surface_get_width(surface), full_h = cairo_image_surface_get_height(surface);
  const auto at = [&](const char* key) {
    return clip.contains(key) && clip[key].is_number() ? clip[key].get<double>() : 0.0;
  };
  const int x = std::clamp(static_cast<int>(std::lround(at("x") * sx)), 0, std::max(full_w - 1, 0));
  const int y = std::clamp(static_cast<int>(std::lround(at("y") * sy)), 0, std::max(full_h - 1, 0));
  const int w = std::clamp(static_cast<int>(std::lround(at("width") * sx)), 1, std::max(full_w - x, 1));
  const int h = std::clamp(static_cast<int>(std::lround(at("height") * sy)), 1, std::max(full_h - y, 1));
  cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_surface_set_device_scale(surface, 1, 1);
  cairo_t* cr = cairo_create(part);
  cairo_set_source_surface(cr, surface, -x, -y);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return part;
}

void snapshot_taken(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface == nullptr) {
    pending->done(failed(Failure::CallFailed, error != nullptr ? error->message : "no picture"));
    if (error != nullptr) g_error_free(error);
    return;
  }
  if (pending->clip.is_object()) surface = clipped(surface, pending->clip);
  std::string png;
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_png, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    pending->done(failed(Failure::CallFailed, cairo_status_to_string(status)));
    return;
  }
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
  json reply = {{"data", base64}};
  g_free(base64);
  pending->done(ok(std::move(reply)));
}

void capture_screenshot(WebKitWebView* view, const json& params, DevToolsDone& done) {
  const std::string format = params.value("format", "png");
  if (format != "png") {
    done(failed(Failure::CallFailed, "only png pictures are taken"));
    return;
  }
  const bool whole = params.value("captureBeyondViewport", false);
  webkit_web_view_get_snapshot(view, whole ? WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT : WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, snapshot_taken,
                               new Pending{std::move(done), params.value("clip", json(nullptr))});
}

// Input methods answer once the page has handled the event, as DevTools does: WebKit sends a view's
// input events one at a time, each after the previous one was handled, so a script round trip made after
// handing the event over returns only once the web process got to it. A click followed by typing thus
// never types before the click has focused its target.
// A key holds the view's keyboard focus until then (see FocusLoan).
void input_handled(GObject*, GAsyncResult*, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  return_focus(pending->focus);
  pending->done(ok(json::object()));
}

template <void (*Dispatch)(WebKitWebView*, const json&), bool kKey = false>
void input(WebKitWebView* view, const json& params, DevToolsDone& done) {
  FocusLoan focus = kKey ? lend_focus(view) : FocusLoan{};
  try {
    Dispatch(view, params);
  } catch (const std::exception& e) {
    return_focus(focus);
    done(failed(Failure::CallFailed, e.what()));
    return;
  }
  webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, nullptr, input_handled,
                                      new Pending{std::move(done), nullptr, focus});
}

// A wheel is answered once the page shows what it did (see wheel_watch.js): the page starts watching the boxes
// under the point before the wheel turns, and the wheel turns once a script sent after the watch has run.
struct WheelTurn {
  DevToolsDone done;  // empty once answered
  json params;
  bool watched = false;  // the watch has settled, failed, or its page has gone
  bool turned = false;   // the wheel has been handed to the view
  std::string failure;   // why the wheel could not be turned
};

void answer_turn(WheelTurn& turn) {
  if (!turn.done || (turn.failure.empty() && !(turn.watched && turn.turned))) return;
  const DevToolsDone done = std::move(turn.done);
  turn.done = nullptr;
  done(turn.failure.empty() ? ok(json::object()) : failed(Failure::CallFailed, turn.failure));
}

void turn_wheel(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::shared_ptr<WheelTurn>> pending(static_cast<std::shared_ptr<WheelTurn>*>(data));
  WheelTurn& turn = **pending;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (value != nullptr) g_object_unref(value);
  try {
    dispatch_mouse_event(WEBKIT_WEB_VIEW(source), turn.params);
    turn.turned = true;
  } catch (const std::exception& e) {
    turn.failure = e.what();
  }
  answer_turn(turn);
}

void mouse_input(WebKitWebView* view, const json& params, DevToolsDone& done) {
  if (params.value("type", "") != "mouseWheel") {
    input<dispatch_mouse_event>(view, params, done);
    return;
  }
  auto turn = std::make_shared<WheelTurn>(WheelTurn{std::move(done), params});
  const auto number = [&](const char* key) {
    const auto it = params.find(key);
    return it != params.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "x", g_variant_new_double(number("x")));
  g_variant_builder_add(&arguments, "{sv}", "y", g_variant_new_double(number("y")));
  g_variant_builder_add(&arguments, "{sv}", "dx", g_variant_new_double(number("deltaX")));
  g_variant_builder_add(&arguments, "{sv}", "dy", g_variant_new_double(number("deltaY")));
  auto watch = in_flight(view, [turn](DevToolsReply) {
    turn->watched = true;
    answer_turn(*turn);
  });
  webkit_web_view_call_async_javascript_function(view, kWheelWatchBody, -1, g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, evaluated,
                                                 new std::shared_ptr<Evaluation>(std::move(watch)));
  webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, nullptr, turn_wheel,
                                      new std::shared_ptr<WheelTurn>(std::move(turn)));
}

void insert_text(WebKitWebView* view, const json& params) {
  const auto text = params.find("text");
  if (text == params.end() || !text->is_string()) fail("Input.insertText needs a text");
  webkit_web_view_execute_editing_command_with_argument(view, "InsertText", text->get<std::string>().c_str());
}

const std::map<std::string_view, Handler>& methods() {
  static const std::map<std::string_view, Handler> table = {
      {"Runtime.evaluate", runtime_evaluate},
      {"Input.dispatchMouseEvent", mouse_input},
      {"Input.dispatchKeyEvent", input<dispatch_key_event, true>},
      {"Input.insertText", input<insert_text>},
      {"Page.captureScreenshot", capture_screenshot},
  };
  return table;
}

}  // namespace

void devtools_dispatch(WebKitWebView* view, const std::string& method, const std::string& params_json,
                       DevToolsDone done) {
  const auto handler = methods().find(method);
  if (handler == methods().end()) {
    done(failed(Failure::CallFailed, "the method " + method + " is not available"));
    return;
  }
  if (web_process_ended(view)) {
    done(failed(Failure::NotReady, kProcessEnded));
    return;
  }
  json params;
  try {
    params = json::parse(params_json);
  } catch (const json::parse_error& e) {
    done(failed(Failure::CallFailed, std::string("the parameters are not JSON: ") + e.what()));
    return;
  }
  if (!params.is_object()) params = json::object();
  handler->second(view, params, done);
}

}  // namespace tessa::platform
