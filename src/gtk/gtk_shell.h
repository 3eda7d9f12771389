// The desktop shell on GTK 3 + WebKitGTK 4.1: window "main" with the embedded front end in one web
// view (inside a GtkOverlay, so that child web views can lie over it), the page transport, work posted
// to the GTK main thread, and the window operations of the core.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "config/app_config.h"
#include "config/asset_request.h"
#include "gtk/asset_scheme.h"
#include "gtk/page_channel.h"
#include "platform/shell.h"

namespace tessa::platform {

struct GtkShellOptions {
  config::WindowConfig window = config::kMainWindow;
  config::AssetSource assets = config::embedded_asset_source();
  std::filesystem::path data_dir;  // the web view's data; empty: kept in memory only
  bool automation = false;         // lets a WebDriver session drive window "main"
  // Opens an http(s) address in the system browser (the main view never navigates away from the app).
  std::function<void(const std::string& url)> open_external;
};

class GtkShell : public DesktopShell {
 public:
  // Construct on the main thread after gtk_init.
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Creates window "main" (hidden unless configured visible) and loads the page. Main thread only.
  void create_main_window(PageCallHandler handler) override;
  void install_dialogs() override;
  void watch_readable(int fd, std::function<void()> on_readable) override;
  // Runs gtk_main until window "main" is destroyed; `ready` runs at high priority before anything else.
  void run_loop(std::function<void()> ready) override;

  // Called once window "main" is destroyed (run_loop then ends the loop).
  void set_on_main_window_closed(std::function<void()> closed);

  GtkWindow* main_window() const { return window_; }
  WebKitWebView* main_view() const { return view_; }
  GtkOverlay* main_overlay() const { return overlay_; }
  WebKitWebContext* web_context() const { return context_; }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  void emit(std::string_view event, const ordered_json& payload) override;
  bool run_on_main(std::function<void()> work, std::chrono::milliseconds timeout) override;
  void post_to_main(std::function<void()> work) override;
  bool main_window_exists() override;
  bool main_window_visible() override;
  bool show_main_window() override;
  bool unminimize_main_window() override;
  bool focus_main_window() override;

  // Child web views laid over the main view (gtk_shell_views.cpp).
  void add_child_view(const ChildViewSpec& spec) override;
  bool has_web_view(std::string_view label) override;
  void close_child_view(std::string_view label) override;
  void place_child_view(std::string_view label, const ViewBounds& bounds) override;
  void set_child_view_visible(std::string_view label, bool visible) override;
  void navigate_child_view(std::string_view label, const std::string& url) override;
  std::string child_view_address(std::string_view label) override;
  void run_child_view_script(std::string_view label, const std::string& script) override;
  void devtools_call(std::string_view label, std::string method, std::string params_json, DevToolsDone done) override;
  void set_page_load_hook(PageLoadHook hook) override;

  // The web view with this label ("main" or a child), or null. Main thread only.
  WebKitWebView* web_view(std::string_view label) const;

 private:
  struct ChildView {
    std::string label;
    WebKitWebView* view = nullptr;
    ViewBounds bounds;
    std::function<bool(const std::string&)> allow_navigation;
    std::function<void(const std::string&)> on_navigation;
    std::function<void(const UserInput&)> on_user_input;
  };
  // Runs `op` on the main thread; its exception, or a main thread that does not answer, throws here.
  void on_main_or_fail(const std::function<void()>& op);
  ChildView& child(std::string_view label);
  WebKitWebContext* child_context(const std::filesystem::path& data_dir);
  void forget_child(std::string_view label);
  void set_label(const std::string& label, bool present);
  void connect_page_load(WebKitWebView* view, const std::string& label);
  static gboolean on_child_input(GtkWidget* widget, GdkEvent* event, gpointer child);
  static gboolean on_child_position(GtkOverlay* overlay, GtkWidget* widget, GdkRectangle* allocation, gpointer self);
  static gboolean on_child_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer child);

  bool on_main(const std::function<bool()>& op);
  void load_main_page();
  // Loads the page again after its web process ended, at once or kReloadGap after the last load.
  void reload_main_page();
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  bool is_app_uri(const char* uri) const;

  GtkShellOptions options_;
  std::thread::id main_thread_;
  bool gpu_ = false;  // the machine has a GPU render node
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  GtkWindow* window_ = nullptr;
  GtkOverlay* overlay_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<PageChannel> bridge_;
  std::function<void()> on_closed_;
  PageLoadHook page_load_hook_;
  std::chrono::steady_clock::time_point last_load_;
  guint reload_source_ = 0;
  std::map<std::string, std::unique_ptr<ChildView>, std::less<>> children_;  // main thread only
  std::map<std::string, WebKitWebContext*> child_contexts_;                  // by profile folder
  std::mutex labels_mutex_;
  std::set<std::string, std::less<>> labels_;  // every web view's label, readable from any thread
};

}  // namespace tessa::platform
