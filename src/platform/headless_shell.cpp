/*
 * Runs posted work in posting order on one private thread that stands in for the main thread, and
 * hands events to a callback on whichever thread emits them. Work passes through a queue with its
 * own mutex, separate from the sink's, so a slow sink does not hold up posting. Operations on
 * child views throw, as no view can exist here.
 */
#include "platform/headless_shell.h"

#include <fmt/format.h>

#include <future>

#include "util/error.h"

namespace tessa::platform {

HeadlessShell::HeadlessShell(EventSink sink) : sink_(std::move(sink)) {
  worker_ = std::thread([this] { loop(); });
}

// Work already queued still runs before the join returns, because the loop ends only on an empty
// queue.
HeadlessShell::~HeadlessShell() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void HeadlessShell::set_sink(EventSink sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

void HeadlessShell::emit(std::string_view event, const ordered_json& payload) {
  std::lock_guard lock(sink_mutex_);
  // The sink runs with `sink_mutex_` held, so calls never overlap; it must not call emit() or
  // set_sink() on this shell, as the mutex is not recursive.
  if (sink_) sink_(event, payload);
}

void HeadlessShell::loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // The lock is released by now, so `work` may post more; an exception leaving the thread would
    // end the program.
    try {
      work();
    } catch (...) {
    }
  }
}

void HeadlessShell::post_to_main(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  cv_.notify_one();
}

bool HeadlessShell::run_on_main(std::function<void()> work, std::chrono::milliseconds timeout) {
  // Waiting here would block the very thread that has to run the work. On this path an exception
  // from `work` reaches the caller.
  if (std::this_thread::get_id() == worker_.get_id()) {
    work();
    return true;
  }
  // Shared, because after a time-out the caller is gone while the queued work may still set the
  // promise.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  // A failing `work` still counts as finished: the caller does not wait out its time-out for it.
  post_to_main([work = std::move(work), done] {
    try {
      work();
    } catch (...) {
    }
    done->set_value();
  });
  return future.wait_for(timeout) == std::future_status::ready;
}

namespace {

[[noreturn]] void no_view(std::string_view label) { fail(fmt::format("no web view labelled {}", label)); }

}  // namespace

void HeadlessShell::add_child_view(const ChildViewSpec&) { fail("there is no app window"); }
void HeadlessShell::close_child_view(std::string_view label) { no_view(label); }
void HeadlessShell::place_child_view(std::string_view label, const ViewBounds&) { no_view(label); }
void HeadlessShell::set_child_view_visible(std::string_view label, bool) { no_view(label); }
void HeadlessShell::navigate_child_view(std::string_view label, const std::string&) { no_view(label); }
std::string HeadlessShell::child_view_address(std::string_view label) { no_view(label); }
void HeadlessShell::run_child_view_script(std::string_view label, const std::string&) { no_view(label); }
void HeadlessShell::devtools_call(std::string_view label, std::string, std::string, DevToolsDone) { no_view(label); }

}  // namespace tessa::platform
