#include "core/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "support/wait.h"

namespace launcher {
namespace {

TEST(WorkerPool, RunsEveryTaskOnItsFewThreads) {
  WorkerPool pool(2);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> done = 0;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(pool.post([&](std::stop_token) {
      {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      ++done;
    }));
  }
  EXPECT_TRUE(test::eventually([&] { return done == 50; }));
  std::lock_guard lock(mutex);
  EXPECT_LE(threads.size(), 2u);
}

// Stopping asks the running tasks to stop, drops the waiting ones and refuses new ones.
TEST(WorkerPool, StoppingCancelsRunningTasksAndDropsWaitingOnes) {
  WorkerPool pool(1);
  OneShotSignal started;
  std::atomic<bool> sawStop = false;
  std::atomic<bool> waitingRan = false;
  ASSERT_TRUE(pool.post([&](std::stop_token stop) {
    started.set();
    sawStop = !sleepFor(std::chrono::seconds(30), stop);
  }));
  ASSERT_TRUE(pool.post([&](std::stop_token) { waitingRan = true; }));
  ASSERT_TRUE(started.waitFor(std::chrono::seconds(10), {}));
  pool.stopAndJoin();
  EXPECT_TRUE(sawStop);
  EXPECT_FALSE(waitingRan);
  EXPECT_FALSE(pool.post([](std::stop_token) {}));
}

// A stop that lands while a task sleeps and while the threads idle, many
// times over: every cycle ends (a lost wake-up would hang one for good).
TEST(WorkerPool, ManyStartAndStopCyclesAllEnd) {
  for (int cycle = 0; cycle < 200; ++cycle) {
    WorkerPool pool(2);
    OneShotSignal started;
    ASSERT_TRUE(pool.post([&](std::stop_token stop) {
      started.set();
      (void)sleepFor(std::chrono::seconds(30), stop);
    }));
    ASSERT_TRUE(started.waitFor(std::chrono::seconds(10), {}));
    const auto stoppedAt = std::chrono::steady_clock::now();
    pool.stopAndJoin();
    ASSERT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::seconds(5)) << "cycle " << cycle;
  }
}

}  // namespace
}  // namespace launcher
