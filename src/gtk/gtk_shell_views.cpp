// GtkShell's child web views: WebKitWebViews in the overlay over the main view, each placed at its
// bounds, with a web context and profile of its own and no bridge to the core; the page-load hook; and
// the DevTools calls on any of the shell's web views.
#include <fmt/format.h>

#include <cmath>

#include "gtk/devtools_bridge.h"
#include "gtk/gtk_shell.h"
#include "gtk/web_process.h"
#include "util/error.h"

namespace tessa::platform {

namespace {

[[noreturn]] void no_view(std::string_view label) { fail(fmt::format("no web view labelled {}", label)); }

int px(double logical) { return static_cast<int>(std::lround(logical)); }

}  // namespace

void GtkShell::on_main_or_fail(const std::function<void()>& op) {
  auto error = std::make_shared<std::string>();
  auto failed = std::make_shared<bool>(false);
  const bool finished = run_on_main(
      [op, error, failed] {
        try {
          op();
        } catch (const std::exception& e) {
          *failed = true;
          *error = e.what();
        }
      },
      std::chrono::seconds(5));
  if (!finished) fail("the app window did not answer in time");
  if (*failed) fail(*error);
}

void GtkShell::set_label(const std::string& label, bool present) {
  std::lock_guard lock(labels_mutex_);
  if (present)
    labels_.insert(label);
  else
    labels_.erase(label);
}

bool GtkShell::has_web_view(std::string_view label) {
  std::lock_guard lock(labels_mutex_);
  return labels_.find(label) != labels_.end();
}

WebKitWebView* GtkShell::web_view(std::string_view label) const {
  if (label == kMainLabel) return view_;
  const auto it = children_.find(label);
  return it == children_.end() ? nullptr : it->second->view;
}

GtkShell::ChildView& GtkShell::child(std::string_view label) {
  const auto it = children_.find(label);
  if (it == children_.end()) no_view(label);
  return *it->second;
}

void GtkShell::set_page_load_hook(PageLoadHook hook) {
  run_on_main([this, hook = std::move(hook)] { page_load_hook_ = hook; }, std::chrono::seconds(5));
}

void GtkShell::connect_page_load(WebKitWebView* view, const std::string& label) {
  g_object_set_data_full(G_OBJECT(view), "tessa-label", g_strdup(label.c_str()), g_free);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer self_ptr) {
                     auto* self = static_cast<GtkShell*>(self_ptr);
                     if (!self->page_load_hook_) return;
                     if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
                     const char* uri = webkit_web_view_get_uri(v);
                     const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(v), "tessa-label"));
                     self->page_load_hook_(label, event == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished,
                                           uri != nullptr ? uri : "");
                   }),
                   this);
}

gboolean GtkShell::on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  for (const auto& [label, child] : self->children_) {
    if (GTK_WIDGET(child->view) != widget) continue;
    allocation->x = px(child->bounds.x);
    allocation->y = px(child->bounds.y);
    allocation->width = std::max(1, px(child->bounds.width));
    allocation->height = std::max(1, px(child->bounds.height));
    return TRUE;
  }
  return FALSE;
}

gboolean GtkShell::on_child_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer child_ptr) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* child = static_cast<ChildView*>(child_ptr);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (child->allow_navigation && !child->allow_navigation(uri != nullptr ? uri : "")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

WebKitWebContext* GtkShell::child_context(const std::filesystem::path& data_dir) {
  // One context per profile folder for the life of the process: a view reopened on the same folder
  // reuses it, so two data managers never share one folder.
  const std::string key = data_dir.string();
  if (const auto it = child_contexts_.find(key); it != child_contexts_.end()) return it->second;
  const std::string cache = (data_dir / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", key.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  const std::string cookies = (data_dir / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  refuse_downloads(context);
  child_contexts_.emplace(key, context);
  return context;
}

void GtkShell::add_child_view(const ChildViewSpec& spec) {
  on_main_or_fail([this, spec] {
    if (window_ == nullptr || overlay_ == nullptr) fail("there is no app window");
    if (web_view(spec.label) != nullptr) fail(fmt::format("a web view labelled {} already exists", spec.label));
    auto child = std::make_unique<ChildView>();
    child->label = spec.label;
    child->bounds = spec.bounds;
    child->allow_navigation = spec.allow_navigation;
    child->on_navigation = spec.on_navigation;
    child->on_user_input = spec.on_user_input;

    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    child->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", child_context(spec.data_dir),
                                               "website-policies", policies, nullptr));
    g_object_unref(policies);
    WebKitSettings* settings = webkit_web_view_get_settings(child->view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    // The agent's wheel lands at once, so that the page has moved when its scroll is measured.
    webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
    g_signal_connect(child->view, "decide-policy", G_CALLBACK(on_child_policy), child.get());
    // The view's address changes when a load starts, when it is redirected, and when a history step
    // commits (a page from the back-forward list keeps the old address until then).
    g_signal_connect(child->view, "notify::uri", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer child_ptr) {
                       auto* c = static_cast<ChildView*>(child_ptr);
                       const char* uri = webkit_web_view_get_uri(v);
                       if (c->on_navigation && uri != nullptr && *uri != '\0') c->on_navigation(uri);
                     }),
                     child.get());
    connect_page_load(child->view, spec.label);
    // Scripts in a view whose web process ended are answered as not ready; a navigation starts a new one.
    watch_web_process(child->view, nullptr);
    // The user's own keys, clicks and wheel turns, seen before the page gets them.
    if (child->on_user_input) {
      for (const char* signal : {"key-press-event", "button-press-event", "scroll-event"})
        g_signal_connect(child->view, signal, G_CALLBACK(on_child_input), child.get());
    }

    WebKitWebView* view = child->view;
    children_.emplace(spec.label, std::move(child));
    set_label(spec.label, true);
    gtk_overlay_add_overlay(overlay_, GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    if (spec.take_focus) gtk_widget_grab_focus(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, spec.url.c_str());
  });
}

gboolean GtkShell::on_child_input(GtkWidget* widget, GdkEvent* event, gpointer child_ptr) {
  // Events the DevTools bridge synthesised are marked as sent; they are the agent's, not the user's.
  if (event->any.send_event) return FALSE;
  UserInput input;
  switch (event->type) {
    case GDK_KEY_PRESS:
      input.kind = UserInput::Kind::Key;
      input.keyval = event->key.keyval;
      break;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
      input.kind = UserInput::Kind::Button;
      break;
    case GDK_SCROLL:
      input.kind = UserInput::Kind::Scroll;
      break;
    default:
      return FALSE;
  }
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  input.window_active = GTK_IS_WINDOW(top) && gtk_window_is_active(GTK_WINDOW(top));
  input.view_focused = gtk_widget_has_focus(widget);
  static_cast<ChildView*>(child_ptr)->on_user_input(input);
  return FALSE;  // the page still gets the event
}

void GtkShell::forget_child(std::string_view label) {
  const auto it = children_.find(label);
  if (it == children_.end()) return;
  set_label(it->first, false);
  g_signal_handlers_disconnect_by_data(it->second->view, it->second.get());
  g_signal_handlers_disconnect_by_data(it->second->view, this);
  GtkWidget* widget = GTK_WIDGET(it->second->view);
  children_.erase(it);
  gtk_widget_destroy(widget);
}

void GtkShell::close_child_view(std::string_view label) {
  on_main_or_fail([this, label = std::string(label)] {
    child(label);
    forget_child(label);
  });
}

// Place and size change in one turn of the main loop: a frame between a move and a resize would show the
// view at its new place with its old size, and the page beside it already laid out anew.
void GtkShell::place_child_view(std::string_view label, const ViewBounds& bounds) {
  on_main_or_fail([this, label = std::string(label), bounds] {
    auto& c = child(label);
    c.bounds = bounds;
    gtk_widget_queue_resize(GTK_WIDGET(c.view));  // the overlay asks for the child's place again
  });
}

void GtkShell::set_child_view_visible(std::string_view label, bool visible) {
  on_main_or_fail([this, label = std::string(label), visible] {
    auto& c = child(label);
    if (visible)
      gtk_widget_show(GTK_WIDGET(c.view));
    else
      gtk_widget_hide(GTK_WIDGET(c.view));
  });
}

void GtkShell::navigate_child_view(std::string_view label, const std::string& url) {
  on_main_or_fail(
      [this, label = std::string(label), url] { webkit_web_view_load_uri(child(label).view, url.c_str()); });
}

std::string GtkShell::child_view_address(std::string_view label) {
  std::string address;
  on_main_or_fail([this, label = std::string(label), &address] {
    const char* uri = webkit_web_view_get_uri(child(label).view);
    if (uri != nullptr) address = uri;
  });
  return address;
}

void GtkShell::run_child_view_script(std::string_view label, const std::string& script) {
  on_main_or_fail([this, label = std::string(label), script] {
    WebKitWebView* view = child(label).view;
    // A page that ended with its web process has nowhere to run a script: the view shows its page again
    // (in a new web process) instead of staying blank.
    if (web_process_ended(view)) {
      webkit_web_view_reload(view);
      return;
    }
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void GtkShell::devtools_call(std::string_view label, std::string method, std::string params_json, DevToolsDone done) {
  post_to_main([this, label = std::string(label), method = std::move(method), params = std::move(params_json),
                done = std::move(done)]() mutable {
    WebKitWebView* view = web_view(label);
    if (view == nullptr) {
      done({DevToolsReply::Failure::NotReady, nullptr, fmt::format("no web view labelled {}", label)});
      return;
    }
    devtools_dispatch(view, method, params, std::move(done));
  });
}

}  // namespace tessa::platform
