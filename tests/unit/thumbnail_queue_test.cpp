#include "media/thumbnail_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Queue = media::ThumbnailQueue;

// Collects answers; waits (bounded) for `count` of them.
struct Answers {
  std::mutex mutex;
  std::vector<std::string> got;
  Queue::Waiter Waiter(bool alive = true) {
    return {[alive] { return alive; }, [this](const std::string& jpeg) {
              std::lock_guard<std::mutex> guard(mutex);
              got.push_back(jpeg);
            }};
  }
  bool WaitFor(std::size_t count) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> guard(mutex);
        if (got.size() >= count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// Requests for one key while its making is queued or running share that making.
TEST(ThumbnailQueue, SameKeyMadeOnce) {
  Queue queue;
  ASSERT_TRUE(queue.Start(1, 8));
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> blocker_runs{0}, makes{0};
  Answers answers;
  // The first key holds the only thread, so "b" waits in the queue meanwhile.
  ASSERT_TRUE(queue.Request("a", [&] { ++blocker_runs; gate.wait(); return std::string("A"); }, answers.Waiter()));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(queue.Request("b", [&] { ++makes; return std::string("B"); }, answers.Waiter()));
  ASSERT_TRUE(queue.Request("a", [&] { return std::string("other"); }, answers.Waiter()));  // running
  release.set_value();
  ASSERT_TRUE(answers.WaitFor(5));
  queue.Stop();
  EXPECT_EQ(blocker_runs, 1);
  EXPECT_EQ(makes, 1);
  std::lock_guard<std::mutex> guard(answers.mutex);
  EXPECT_EQ(std::count(answers.got.begin(), answers.got.end(), "A"), 2);
  EXPECT_EQ(std::count(answers.got.begin(), answers.got.end(), "B"), 3);
}

// Past the bound a new key is refused at once; a key already waiting still takes more.
TEST(ThumbnailQueue, BoundedAndSkipsWhenNobodyWaits) {
  Queue queue;
  ASSERT_TRUE(queue.Start(1, 2));
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> makes{0};
  Answers answers;
  std::atomic<bool> running{false};
  ASSERT_TRUE(queue.Request("run", [&] { running = true; gate.wait(); return std::string("R"); },
                            answers.Waiter()));
  for (int i = 0; i < 500 && !running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(running);  // "run" has left the queue: two places are free
  EXPECT_TRUE(queue.Request("probe", [&] { ++makes; return std::string("P"); }, answers.Waiter(false)));
  EXPECT_TRUE(queue.Request("x", [&] { ++makes; return std::string("X"); }, answers.Waiter()));
  EXPECT_FALSE(queue.Request("y", [&] { return std::string("Y"); }, answers.Waiter()));
  EXPECT_TRUE(queue.Request("x", [&] { return std::string("X2"); }, answers.Waiter()));
  release.set_value();
  ASSERT_TRUE(answers.WaitFor(3));
  queue.Stop();
  EXPECT_EQ(makes, 1);
  // "probe" had only a waiter that was gone: never made, never answered.
  std::lock_guard<std::mutex> guard(answers.mutex);
  EXPECT_EQ(answers.got.size(), 3u);
  EXPECT_FALSE(queue.Request("late", [] { return std::string(); }, answers.Waiter()));
}

}  // namespace
