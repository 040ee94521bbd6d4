/*
 * Checks AppendLog: with a sink set, each call reaches it as one whole string even when four
 * threads log at once; with the sink cleared, text goes to standard output turned from GBK into
 * UTF-8, with CR LF written as LF.
 */
#include "support/log_box.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LogBox, EveryLineFromManyThreadsArrivesWhole) {
  std::mutex mutex;
  std::vector<std::string> lines;
  support::SetLogSink([&](std::string text) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::move(text));
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Each line is six bytes: a two-byte GBK character, a space, one digit and CR LF.
      for (int i = 0; i < 200; ++i) support::AppendLog("\xD6\xD0 " + std::to_string(t) + "\r\n");
    });
  }
  for (std::thread& thread : threads) thread.join();
  support::SetLogSink({});
  ASSERT_EQ(lines.size(), 800u);
  for (const std::string& line : lines) {
    ASSERT_EQ(line.size(), 6u);
    EXPECT_EQ(line.substr(0, 3), "\xD6\xD0 ");
    EXPECT_EQ(line.substr(4), "\r\n");
  }
}

TEST(LogBox, DefaultSinkWritesUtf8ToStandardOutput) {
  testing::internal::CaptureStdout();
  support::AppendLog("\xD6\xD0\xCE\xC4 ok\r\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\xE4\xB8\xAD\xE6\x96\x87 ok\n");
}

}  // namespace
