#include "app/worker_pool.h"

#include <algorithm>

namespace tessa::app {

WorkerPool::WorkerPool(std::size_t limit) : limit_(std::max<std::size_t>(1, limit)) {}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // Every idle worker takes one waiting job; a new worker is made for a job no idle one will take, also while
  // joining: a job may wait for one it posted, and the workers it would have run on may have ended already.
  if (idle_ < jobs_.size() && live_ < limit_) {
    workers_.emplace_back([this] { work(); });
    ++live_;
    ++made_;
  }
  wake_.notify_one();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return !jobs_.empty() || joining_; });
    --idle_;
    if (jobs_.empty()) break;  // joining, and nothing is left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  --live_;
}

void WorkerPool::join() {
  std::unique_lock lock(mutex_);
  joining_ = true;
  wake_.notify_all();
  // Workers made while the ones taken here end (for jobs that running jobs post) are taken in the next round.
  while (!workers_.empty()) {
    std::vector<std::thread> workers;
    workers.swap(workers_);
    lock.unlock();
    for (auto& worker : workers)
      if (worker.joinable()) worker.join();
    lock.lock();
  }
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return made_;
}

std::size_t WorkerPool::idle() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

}  // namespace tessa::app
