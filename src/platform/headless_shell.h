// A Shell without a window: events go to a callback, "main thread" work runs on one
// private worker thread in order. Used by tessa-invoke and the core's tests.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/shell.h"

namespace tessa::platform {

class HeadlessShell : public Shell {
 public:
  using EventSink = std::function<void(std::string_view event, const ordered_json& payload)>;

  explicit HeadlessShell(EventSink sink = nullptr);
  ~HeadlessShell() override;

  void set_sink(EventSink sink);

  void emit(std::string_view event, const ordered_json& payload) override;
  bool run_on_main(std::function<void()> work, std::chrono::milliseconds timeout) override;
  void post_to_main(std::function<void()> work) override;
  bool main_window_exists() override { return false; }
  bool main_window_visible() override { return false; }
  bool show_main_window() override { return false; }
  bool unminimize_main_window() override { return false; }
  bool focus_main_window() override { return false; }
  // No window, so no web views: look-ups find nothing and every view operation fails.
  void add_child_view(const ChildViewSpec& spec) override;
  bool has_web_view(std::string_view) override { return false; }
  void close_child_view(std::string_view label) override;
  void place_child_view(std::string_view label, const ViewBounds&) override;
  void set_child_view_visible(std::string_view label, bool) override;
  void navigate_child_view(std::string_view label, const std::string&) override;
  std::string child_view_address(std::string_view label) override;
  void run_child_view_script(std::string_view label, const std::string&) override;
  void devtools_call(std::string_view label, std::string, std::string, DevToolsDone) override;
  void set_page_load_hook(PageLoadHook) override {}

 private:
  void loop();

  std::mutex sink_mutex_;
  EventSink sink_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace tessa::platform
