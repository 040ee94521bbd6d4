#include "platform/window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// The console window (both platforms): events on the window thread, a close from another
// thread cutting the watchdog's wait short, and the run ending only after the watchdog.

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(DelayWithEvents, OffTheWindowThreadIsAPlainWait) {
  Clock::time_point start = Clock::now();
  EXPECT_TRUE(platform::DelayWithEvents(30));
  EXPECT_GE(Clock::now() - start, milliseconds(30));
  start = Clock::now();
  EXPECT_TRUE(platform::DelayWithEvents(-5));
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
}

// The window is one per process, so this is the only test that runs it.
TEST(ConsoleWindow, CloseFromAnotherThreadEndsTheWatchdogWaitAndTheRun) {
  std::thread::id window_thread, created_on, activated_on, destroying_on;
  std::atomic<int> destroying_calls{0};
  bool quit = false;  // window thread only
  bool watchdog_done_before_return = false;
  Clock::duration waited{};
  platform::WindowEvents events;
  events.created = [&] {
    created_on = std::this_thread::get_id();
    platform::AppendLogText("window test line\r\n");
  };
  events.first_activated = [&] {
    activated_on = std::this_thread::get_id();
    std::thread closer([] {
      std::this_thread::sleep_for(milliseconds(100));
      platform::RequestWindowClose();
    });
    Clock::time_point start = Clock::now();
    for (int pass = 0; pass < 10 && !quit; ++pass) platform::DelayWithEvents(2000);
    waited = Clock::now() - start;
    closer.join();
    watchdog_done_before_return = true;
  };
  events.destroying = [&] {
    destroying_on = std::this_thread::get_id();
    ++destroying_calls;
    quit = true;
  };
  platform::WindowOptions options;
  options.caption = "window test";
  options.console = true;
  int code = -1;
  bool returned_after_watchdog = false;
  std::thread window([&] {
    window_thread = std::this_thread::get_id();
    code = platform::RunMainWindow(options, events);
    returned_after_watchdog = watchdog_done_before_return;
  });
  window.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(created_on, window_thread);
  EXPECT_EQ(activated_on, window_thread);
  EXPECT_EQ(destroying_on, window_thread);
  EXPECT_EQ(destroying_calls.load(), 1);
  EXPECT_TRUE(returned_after_watchdog);
  EXPECT_LT(waited, milliseconds(1500));  // the first 2 s wait was cut short by the close
  platform::RequestWindowClose();  // after the end: harmless
}

}  // namespace
