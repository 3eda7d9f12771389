#include "app/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tessa::app {
namespace {

constexpr auto kDeadline = std::chrono::seconds(30);

// Jobs that hold their worker until the test opens the gate, counting how many are held at once.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int held = 0;
  int most = 0;
  int done = 0;

  void pass() {
    std::unique_lock lock(mutex);
    most = std::max(most, ++held);
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
    --held;
    ++done;
    changed.notify_all();
  }
  bool wait_for(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kDeadline, condition);
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(WorkerPool, MakesThreadsOnlyAsWorkNeedsThem) {
  WorkerPool pool(8);
  EXPECT_EQ(pool.threads(), 0u);
  // Work that arrives one job at a time, each after the last is done, is done by one worker.
  for (int i = 0; i < 20; ++i) {
    std::promise<void> ran;
    pool.post([&] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(kDeadline), std::future_status::ready);
    // The job's answer comes before its worker is back waiting for the next one.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (pool.idle() != pool.threads() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(pool.idle(), pool.threads());
  }
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(WorkerPool, GrowsToItsLimitAndQueuesTheRest) {
  WorkerPool pool(3);
  Gate gate;
  for (int i = 0; i < 7; ++i) pool.post([&] { gate.pass(); });
  ASSERT_TRUE(gate.wait_for([&] { return gate.held == 3; }));
  EXPECT_EQ(pool.threads(), 3u);
  gate.release();
  ASSERT_TRUE(gate.wait_for([&] { return gate.done == 7; }));
  EXPECT_EQ(gate.most, 3);
  EXPECT_EQ(pool.threads(), 3u);
}

TEST(WorkerPool, QueuedJobsRunInPostingOrder) {
  WorkerPool pool(1);
  std::mutex mutex;
  std::vector<int> order;
  for (int i = 0; i < 50; ++i)
    pool.post([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
  pool.join();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, JoinRunsEveryJobPostedAndTheJobsThosePost) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(2);
    for (int i = 0; i < 10; ++i)
      pool.post([&] {
        ++ran;
        pool.post([&] { ++ran; });
      });
  }  // the destructor joins
  EXPECT_EQ(ran.load(), 20);
}

}  // namespace
}  // namespace tessa::app
