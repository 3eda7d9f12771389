// A pool of worker threads made as work needs them: a job goes to an idle worker, else to a new one while
// the pool has fewer than its limit, else it waits its turn in posting order. Workers stay once made, until
// join() (and the destructor), which lets every job posted so far, and every job those post, run to the end;
// a job posted while it joins still gets a worker of its own when none is free.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessa::app {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t limit);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> job);
  void join();
  std::size_t threads() const;  // workers made so far
  std::size_t idle() const;     // workers waiting for a job

 private:
  void work();

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  std::size_t live_ = 0;  // workers not yet ended: the limit counts these
  std::size_t made_ = 0;
  bool joining_ = false;
};

}  // namespace tessa::app
