/*
 * Checks the thread pool's start and stop cycle and its three policies for a full queue. Submit is
 * refused before Start and after Stop, and Start is refused while the pool is running or when
 * given an unknown policy. Stop runs what was queued before returning, so a stopped pool can be
 * started again.
 */
#include "support/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using support::ThreadPool;

TEST(ThreadPoolTest, RunsEveryTaskAndRestarts) {
  ThreadPool pool;
  EXPECT_FALSE(pool.Submit([] {})) << "not running yet";
  // With 0 threads and a queue bound of 0 Start still succeeds and all 100 tasks run, so zeros
  // here do not mean "no workers".
  ASSERT_TRUE(pool.Start(0, 0, ThreadPool::kWaitWhenFull, 0));
  EXPECT_FALSE(pool.Start(0, 0, ThreadPool::kWaitWhenFull, 0)) << "already running";
  std::atomic<int> done{0};
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(pool.Submit([&] { ++done; }));
  pool.Stop();
  EXPECT_EQ(done, 100) << "Stop runs what was queued";
  pool.Stop();
  EXPECT_FALSE(pool.Submit([&] { ++done; }));

  ASSERT_TRUE(pool.Start(2, 0, ThreadPool::kRefuseWhenFull, 0));
  ASSERT_TRUE(pool.Submit([&] { ++done; }));
  pool.Stop();
  EXPECT_EQ(done, 101);
  EXPECT_FALSE(pool.Start(1, 0, 7, 0)) << "unknown policy";
}

// One thread held busy and a queue of one: the next task meets a full queue.
TEST(ThreadPoolTest, FullQueueFollowsThePolicy) {
  for (int policy : {ThreadPool::kRefuseWhenFull, ThreadPool::kRunInCallerWhenFull,
                     ThreadPool::kWaitWhenFull}) {
    SCOPED_TRACE(policy);
    ThreadPool pool;
    ASSERT_TRUE(pool.Start(1, 1, policy, 0));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    ASSERT_TRUE(pool.Submit([&] {
      started.set_value();
      released.wait_for(std::chrono::seconds(10));
    }));
    // Waiting for started makes sure the only worker is busy before the next Submit, so that task
    // stays queued and takes the single place.
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_TRUE(pool.Submit([] {}));  // fills the queue

    std::thread::id ran_on;
    std::thread releaser;
    // Under the waiting policy Submit blocks the test thread until a place frees, so the release
    // has to come from another thread.
    if (policy == ThreadPool::kWaitWhenFull) {
      releaser = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.set_value();
      });
    }
    const bool accepted = pool.Submit([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(accepted, policy != ThreadPool::kRefuseWhenFull);
    if (policy == ThreadPool::kRunInCallerWhenFull) EXPECT_EQ(ran_on, std::this_thread::get_id());
    if (releaser.joinable()) {
      releaser.join();
    } else {
      release.set_value();
    }
    pool.Stop();
    // Once the blocker ends, the waited-for task runs on a worker and not on the caller.
    if (policy == ThreadPool::kWaitWhenFull) EXPECT_NE(ran_on, std::this_thread::get_id());
  }
}

}  // namespace
