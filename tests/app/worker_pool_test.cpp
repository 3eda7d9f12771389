#include "app/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessa::app {
namespace {

constexpr auto kDeadline = std::chrono::seconds(30);

// Waits for a condition on the pool's counters, which signal no change of their own.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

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
    ASSERT_TRUE(eventually([&] { return pool.idle() == pool.threads(); }));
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

// A job that waits for one it posts while the pool joins: the worker that was idle has ended by then, so the
// posted job needs a new one, and join() has to wait for that one too.
TEST(WorkerPool, AJobPostedWhileJoiningGetsAWorkerAndIsJoined) {
  WorkerPool pool(4);
  std::promise<void> armed;
  std::atomic<bool> child_ran{false};
  std::future_status child_wait = std::future_status::deferred;
  pool.post([&] {
    armed.get_future().wait();
    // The idle worker leaves its wait only when the pool joins, there being no job for it.
    if (!eventually([&] { return pool.idle() == 0; })) return;
    auto done = std::make_shared<std::promise<void>>();
    pool.post([&, done] {
      child_ran = true;
      done->set_value();
    });
    child_wait = done->get_future().wait_for(kDeadline);
  });
  std::promise<void> quick;
  pool.post([&] { quick.set_value(); });  // a second worker, idle once this is done
  quick.get_future().wait();
  ASSERT_TRUE(eventually([&] { return pool.idle() == 1; }));
  armed.set_value();
  pool.join();
  EXPECT_EQ(child_wait, std::future_status::ready);
  EXPECT_TRUE(child_ran);
  EXPECT_LE(pool.threads(), 4u);
}

}  // namespace
}  // namespace tessa::app
