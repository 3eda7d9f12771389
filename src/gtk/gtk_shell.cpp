/*
 * Runs the main window and its web view on the GTK main loop. The constructor prepares the web
 * context, create_main_window builds the view, the message bridge and the window and starts the
 * page, and run_loop serves events until the window is destroyed. Navigation passes through a
 * policy handler that keeps the main frame on the app and sends web addresses to the external
 * opener. Window state belongs to the main thread, so other threads reach it through work posted
 * to the loop, and the window operations check there whether the window still exists.
 */
#include "gtk/gtk_shell.h"

#include <glib-unix.h>

#include <cstdio>
#include <future>

#include "gtk/dialogs_gtk.h"
#include "gtk/web_process.h"
#include "gtk/web_rendering.h"
#include "util/error.h"

namespace tessa::platform {
namespace {

// Removing the source after one run makes GLib call free_posted, which deletes the function
// object.
gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  try {
    (*work)();
  } catch (...) {
    // No exception crosses into the GTK main loop.
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Unlike posted work, a watch stays installed after each call, even one that threw, and its
// function object is used again.
gboolean run_watch(gint, GIOCondition, gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {
    // No exception crosses into the GTK main loop.
  }
  return G_SOURCE_CONTINUE;
}

bool is_web_address(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

// The schemes a navigation in the main view may go to: the app's own, and what web pages in its frames
// load (about:blank and srcdoc frames, data: and blob: documents). Never a local file or another program's
// scheme.
bool main_view_may_navigate(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(uri.substr(0, colon));
  for (char& c : scheme) c = g_ascii_tolower(c);
  for (const char* allowed : {config::kAppScheme, "http", "https", "about", "data", "blob"}) {
    if (scheme == allowed) return true;
  }
  return false;
}

// A page shown again at most this often after its web process ended, should it end again at once.
constexpr auto kReloadGap = std::chrono::seconds(2);

WebKitWebsiteDataManager* make_data_manager(const std::filesystem::path& dir) {
  // Without a folder, cookies, storage and cache live in memory and end with the process.
  if (dir.empty()) return webkit_website_data_manager_new_ephemeral();
  const std::string data = (dir / "webview").string();
  const std::string cache = (dir / "webview-cache").string();
  return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                         nullptr);
}

// Automation drives the existing main view instead of getting a new one; it is null before
// create_main_window and after the window is destroyed.
WebKitWebView* view_for_automation(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkShell*>(self)->main_view();
}

}  // namespace

GtkShell::GtkShell(GtkShellOptions options)
    : options_(std::move(options)), main_thread_(std::this_thread::get_id()), gpu_(has_gpu_render_node()) {
  WebKitWebsiteDataManager* data = make_data_manager(options_.data_dir);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  choose_page_context(context_);
  // The pointer goes to the member, not to the constructor's argument, which has been moved from.
  // The member outlives the context reference released in the destructor.
  register_asset_scheme(context_, config::kAppScheme, &options_.assets);
  refuse_downloads(context_);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  content_manager_ = webkit_user_content_manager_new();
}

// The order matters: the timer goes first because it holds this shell, then the bridge and the
// children that use the view, then the window, and the contexts last, after the views built on
// them.
GtkShell::~GtkShell() {
  if (reload_source_ != 0) g_source_remove(reload_source_);
  bridge_.reset();
  children_.clear();
  if (window_ != nullptr) {
    // Without this, destroying the window would run the "destroy" handler and with it the closed
    // callback in the middle of destruction.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  for (const auto& [dir, context] : child_contexts_) g_object_unref(context);
  g_object_unref(content_manager_);
  g_object_unref(context_);
}

void GtkShell::set_on_main_window_closed(std::function<void()> closed) { on_closed_ = std::move(closed); }

// Passes window_ as it is now, so this belongs after create_main_window.
void GtkShell::install_dialogs() { install_gtk_dialogs(window_); }

// The callback runs again on each loop turn for as long as the descriptor is readable, so it has
// to consume the input or the loop spins.
void GtkShell::watch_readable(int fd, std::function<void()> on_readable) {
  g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, run_watch, new std::function<void()>(std::move(on_readable)),
                     free_posted);
}

void GtkShell::run_loop(std::function<void()> ready) {
  // The earlier callback is wrapped so that closing the window also ends the loop.
  // set_on_main_window_closed therefore has to come before this call; a later one would replace
  // the wrapper and its gtk_main_quit.
  auto closed = std::move(on_closed_);
  on_closed_ = [closed = std::move(closed)] {
    if (closed) closed();
    gtk_main_quit();
  };
  // `ready` comes first: before any source of the loop (a socket) is served.
  g_idle_add_full(G_PRIORITY_HIGH, run_posted, new std::function<void()>(std::move(ready)), free_posted);
  gtk_main();
}

void GtkShell::create_main_window(PageCallHandler handler) {
  const auto& config = options_.window;
  // These properties can be set only while the view is being constructed, hence g_object_new with
  // all three at once.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_manager_, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  choose_page_settings(settings, gpu_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self_ptr) -> gboolean {
                     // Every main-frame load away from the app ends here (refused at its response, or
                     // failed before): the page stays as it is, without an error page, and a web address
                     // opens in the system browser instead.
                     auto* self = static_cast<GtkShell*>(self_ptr);
                     // FALSE leaves a failed app page to WebKit's own error handling; TRUE below
                     // suppresses it.
                     if (self->is_app_uri(uri)) return FALSE;
                     if (uri != nullptr && is_web_address(uri) && self->options_.open_external) {
                       self->options_.open_external(uri);
                     }
                     return TRUE;
                   }),
                   this);
  bridge_ = std::make_unique<PageChannel>(content_manager_, view_, config::kAppOrigin, std::move(handler));

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  const std::string title(config.title);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_decorated(window_, config.decorations);
  // Showing never takes the focus by itself (the watchdog shows without focusing); focusing is its own call.
  gtk_window_set_focus_on_map(window_, FALSE);

  connect_page_load(view_, kMainLabel);
  set_label(kMainLabel, true);
  // A page whose web process ended is blank and deaf; it is loaded again in a new one.
  watch_web_process(view_, [this](WebKitWebProcessTerminationReason reason) {
    // An end requested through WebKit's API is deliberate and brings no reload; a crash or an
    // exceeded memory limit does.
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) reload_main_page();
  });

  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(on_child_position), this);
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(overlay_));
  // The contents are shown now, but nothing appears on screen until the window itself is shown.
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(overlay_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self_ptr) {
                     auto* self = static_cast<GtkShell*>(self_ptr);
                     // The bridge works on the view, so it goes while the view pointer is still
                     // set.
                     self->bridge_.reset();
                     self->children_.clear();  // destroyed with the window
                     {
                       // The lock covers just the clearing, so it is released before the closed
                       // callback runs.
                       std::lock_guard lock(self->labels_mutex_);
                       self->labels_.clear();
                     }
                     if (self->reload_source_ != 0) g_source_remove(self->reload_source_);
                     self->reload_source_ = 0;
                     // Work still queued for the main thread finds null here and reports failure
                     // instead of using a destroyed widget.
                     self->window_ = nullptr;
                     self->overlay_ = nullptr;
                     self->view_ = nullptr;
                     // Comes last, so the callback already sees the shell without a window.
                     if (self->on_closed_) self->on_closed_();
                   }),
                   this);

  if (options_.automation) {
    // A WebDriver session ends by closing its window. The page itself cannot close the window.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self_ptr) {
                       auto* self = static_cast<GtkShell*>(self_ptr);
                       if (self->window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(self->window_));
                     }),
                     this);
  }

  // Loading waits until the handlers above are connected, so the first navigation passes through
  // them as well.
  load_main_page();
  if (config.visible) gtk_widget_show(GTK_WIDGET(window_));
}

void GtkShell::load_main_page() {
  const std::string start = std::string(config::kAppOrigin) + "/" + std::string(options_.window.url);
  last_load_ = std::chrono::steady_clock::now();
  webkit_web_view_load_uri(view_, start.c_str());
}

void GtkShell::reload_main_page() {
  // A reload already pending covers further process ends, and without a view there is nothing to
  // load.
  if (reload_source_ != 0 || view_ == nullptr) return;
  const auto due = last_load_ + kReloadGap;
  const auto now = std::chrono::steady_clock::now();
  // The gap counts from the start of the last load. A process that ends 0.5 s after it waits 1500
  // ms; one that ends 3 s after it is reloaded with no delay. Rounding up keeps the timer from
  // firing before the gap is over.
  const auto wait = due > now ? std::chrono::ceil<std::chrono::milliseconds>(due - now).count() : 0;
  reload_source_ = g_timeout_add(
      static_cast<guint>(wait),
      +[](gpointer self_ptr) -> gboolean {
        auto* self = static_cast<GtkShell*>(self_ptr);
        // The source ends with this call, so its id is cleared first; a stale id would block later
        // reloads and be removed a second time at shutdown.
        self->reload_source_ = 0;
        if (self->view_ != nullptr) self->load_main_page();
        return G_SOURCE_REMOVE;
      },
      this);
}

bool GtkShell::is_app_uri(const char* uri) const {
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  const std::string_view origin(config::kAppOrigin);
  return text.size() > origin.size() && text.starts_with(origin) && text[origin.size()] == '/';
}

// TRUE tells WebKit the decision has been made here; FALSE leaves it to the default handling,
// which lets the load go on.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  auto refuse = [&](const char* uri) {
    webkit_policy_decision_ignore(decision);
    if (uri != nullptr && is_web_address(uri) && self->options_.open_external) self->options_.open_external(uri);
  };
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The page's frames show web pages; none of them goes to a local file or another scheme.
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // This check covers the main frame and sub-frames alike, so a web address in the main frame
      // passes here and is stopped at its response below.
      if (uri != nullptr && main_view_may_navigate(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      // No second window is opened for the page: a web address goes to the external opener and any
      // other target is dropped.
      refuse(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Sub-frames may show other pages (the frame-src of the policy); the main frame stays on the app.
      // The refused load then fails (see "load-failed"), which hands a web address to the system browser.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      if (self->is_app_uri(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)))) {
        return FALSE;
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, config::kProductName);
  // Parts that sscanf cannot read stay zero, so a version text of "2.5" would be reported as
  // 2.5.0.
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(config::app_version(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  // The session keeps its own reference to the info.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(view_for_automation), self);
}

// May be called from any thread. The event name is copied because the view's text may be gone when
// the posted work runs, and the bridge is tested there because the window may have closed
// meanwhile.
void GtkShell::emit(std::string_view event, const ordered_json& payload) {
  post_to_main([this, event = std::string(event), payload] {
    if (bridge_) bridge_->deliver_event(event, payload);
  });
}

// On the main thread the work runs at once, since waiting for its own loop would block it, and
// exceptions reach the caller. Elsewhere they are swallowed. A false result means the time ran
// out, not that the work was cancelled: it may still run later, so whatever it captures must stay
// valid.
bool GtkShell::run_on_main(std::function<void()> work, std::chrono::milliseconds timeout) {
  if (on_main_thread()) {
    work();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post_to_main([work = std::move(work), done] {
    try {
      work();
    } catch (...) {
    }
    // Set after a throw too, so true means the work has ended, not that it succeeded.
    done->set_value();
  });
  return finished.wait_for(timeout) == std::future_status::ready;
}

void GtkShell::post_to_main(std::function<void()> work) {
  // Default priority puts the work on a par with ordinary events instead of leaving it until the
  // loop is idle.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), free_posted);
}

bool GtkShell::on_main(const std::function<bool()>& op) {
  // Shared with the posted work, and op is copied into it, because both may be used after the
  // five-second wait has given up. False can thus mean that op said no, threw in the loop or did
  // not finish in time.
  auto result = std::make_shared<bool>(false);
  if (!run_on_main([op, result] { *result = op(); }, std::chrono::seconds(5))) return false;
  return *result;
}

bool GtkShell::main_window_exists() {
  return on_main([this] { return window_ != nullptr; });
}

bool GtkShell::main_window_visible() {
  return on_main([this] { return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_)); });
}

bool GtkShell::show_main_window() {
  return on_main([this] {
    if (window_ == nullptr) return false;
    gtk_widget_show(GTK_WIDGET(window_));
    return true;
  });
}

bool GtkShell::unminimize_main_window() {
  return on_main([this] {
    if (window_ == nullptr) return false;
    gtk_window_deiconify(window_);
    return true;
  });
}

bool GtkShell::focus_main_window() {
  // Focusing never shows a window that is still hidden.
  return on_main([this] {
    if (window_ == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window_))) return false;
    gtk_window_present(window_);
    return true;
  });
}

}  // namespace tessa::platform
