// Requests waiting for an answer by id: a thread that asks someone else (the page) registers the id,
// sends its question and waits on a channel of its own; the command that brings the answer hands it over
// by id. The browser bridge's requests and the engine's dialogs both wait here.
//
// One rule for a duplicate id: a request registered under an id that is still waiting replaces the
// earlier one, whose wait ends at once without an answer; the later one keeps waiting and gets the answer.
// A request that stops waiting takes only its own entry out. An answer for an id nobody waits for (never
// asked, answered before, given up) is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessa::core {

template <typename T>
class PendingAnswers {
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> answer;
    bool ended = false;

    // False when the slot already holds an answer or has ended.
    bool give(T value) {
      {
        std::lock_guard lock(mutex);
        if (answer || ended) return false;
        answer = std::move(value);
      }
      cv.notify_all();
      return true;
    }
    void end() {
      {
        std::lock_guard lock(mutex);
        ended = true;
      }
      cv.notify_all();
    }
  };

 public:
  enum class Got { Answer, Nothing, Ended };

  // One registered request. Its destruction takes its entry out of the table (when a later request has
  // not taken the id meanwhile).
  class Waiter {
   public:
    Waiter(PendingAnswers& table, std::string id, std::shared_ptr<Slot> slot)
        : table_(table), id_(std::move(id)), slot_(std::move(slot)) {}
    ~Waiter() { table_.remove(id_, slot_); }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // Waits at most `step`: the answer (moved into `out`), nothing yet, or ended without an answer (a
    // later request took the id).
    Got receive(std::chrono::milliseconds step, T& out) {
      std::unique_lock lock(slot_->mutex);
      slot_->cv.wait_for(lock, step, [&] { return slot_->answer.has_value() || slot_->ended; });
      if (slot_->answer) {
        out = std::move(*slot_->answer);
        slot_->answer.reset();
        slot_->ended = true;
        return Got::Answer;
      }
      return slot_->ended ? Got::Ended : Got::Nothing;
    }

   private:
    PendingAnswers& table_;
    std::string id_;
    std::shared_ptr<Slot> slot_;
  };

  // Registers `id` before the question goes out, so an answer that comes back at once finds it.
  std::unique_ptr<Waiter> wait_for(const std::string& id) {
    auto slot = std::make_shared<Slot>();
    std::shared_ptr<Slot> replaced;
    {
      std::lock_guard lock(mutex_);
      auto& entry = entries_[id];
      replaced = std::move(entry);
      entry = slot;
    }
    if (replaced) replaced->end();
    return std::make_unique<Waiter>(*this, id, std::move(slot));
  }

  // Hands the answer to the request waiting under `id` and takes it out of the table; false when none waits.
  bool answer(const std::string& id, T value) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(id);
      if (it == entries_.end()) return false;
      slot = std::move(it->second);
      entries_.erase(it);
    }
    return slot->give(std::move(value));
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  void remove(const std::string& id, const std::shared_ptr<Slot>& slot) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second == slot) entries_.erase(it);
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Slot>> entries_;
};

}  // namespace tessa::core
