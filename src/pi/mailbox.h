// A one-reader channel between threads: values queue up in order, the sending side may close it,
// and the reader may leave (later sends are refused). Used for the engine's events; the answers of the
// engine's dialogs wait in core/pending_answers.h.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tessa::pi {

template <typename T>
class Mailbox {
 public:
  enum class Got { Value, Nothing, Closed };

  // False once the reader has left.
  bool send(T value) {
    std::lock_guard lock(mutex_);
    if (reader_gone_) return false;
    queue_.push_back(std::move(value));
    cv_.notify_all();
    return true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }
  void leave() {
    std::lock_guard lock(mutex_);
    reader_gone_ = true;
    queue_.clear();
  }
  // Waits at most `wait`; a value sent before the close is still received.
  Got receive(std::chrono::milliseconds wait, T& out) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, wait, [&] { return !queue_.empty() || closed_; });
    if (!queue_.empty()) {
      out = std::move(queue_.front());
      queue_.pop_front();
      return Got::Value;
    }
    return closed_ ? Got::Closed : Got::Nothing;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  bool closed_ = false;
  bool reader_gone_ = false;
};

}  // namespace tessa::pi
