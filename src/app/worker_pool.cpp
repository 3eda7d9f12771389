#include "app/worker_pool.h"

#include <algorithm>

namespace tessa::app {

WorkerPool::WorkerPool(std::size_t limit) : limit_(std::max<std::size_t>(1, limit)) {}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // Every idle worker takes one waiting job; a new worker is made for a job no idle one will take. Once
  // joining, a job can only come from a running one, whose worker takes it after.
  if (idle_ < jobs_.size() && workers_.size() < limit_ && !joining_) {
    workers_.emplace_back([this] { work(); });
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
    if (jobs_.empty()) return;  // joining, and nothing is left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

void WorkerPool::join() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    joining_ = true;
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (auto& worker : workers)
    if (worker.joinable()) worker.join();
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
