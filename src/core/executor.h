// Where work runs off the calling thread: tasks on the task pool, blocking work (provider calls,
// tools, dialogs) on the blocking pool.
#pragma once

#include <functional>
#include <future>
#include <memory>

namespace tessa::core {

class Executor {
 public:
  virtual ~Executor() = default;

  // Posts work to the task pool / the blocking pool.
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> work) = 0;

  // Runs `work` on the blocking pool and waits for its result (rethrows its exception).
  template <typename F>
  auto blocking(F work) -> decltype(work()) {
    using R = decltype(work());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto future = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return future.get();
  }
};

}  // namespace tessa::core
