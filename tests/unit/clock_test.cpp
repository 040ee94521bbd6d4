/*
 * Checks DateTimeOf, which turns a broken-down local time plus milliseconds into days since 30
 * December 1899 with the time as a fraction. It also checks that LocalTimeNow and LocalDateTimeNow
 * agree with it.
 */
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

std::tm Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(ClockTest, DateTimeCountsDaysFrom30December1899) {
  const struct {
    std::tm local;
    int milliseconds;
    double expected;
  } cases[] = {
      {Date(1899, 12, 30), 0, 0.0},
      {Date(1900, 1, 1), 0, 2.0},
      {Date(1900, 3, 1), 0, 61.0},  // 1900 is no leap year
      {Date(2000, 3, 1), 0, 36586.0},  // 2000 is one
      {Date(2024, 1, 1, 12), 0, 45292.5},
      {Date(2024, 2, 29, 6), 0, 45351.25},
      {Date(2024, 1, 1, 0, 0, 1), 500, 45292.0 + 1.5 / 86400},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(platform::DateTimeOf(c.local, c.milliseconds), c.expected, 1e-9) << c.expected;
}

// The broken-down clock must agree with its own date: 30 December 1899 was a Saturday.
TEST(ClockTest, LocalTimeFieldsAgreeWithTheDate) {
  const std::tm now = platform::LocalTimeNow();
  const double day = std::floor(platform::DateTimeOf(now));
  // Day 0 was a Saturday, tm_wday 6, so the weekday of day n is (n + 6) mod 7.
  EXPECT_EQ(now.tm_wday, static_cast<int>(std::fmod(day + 6, 7)));
  std::tm new_year = now;
  new_year.tm_mon = 0;
  new_year.tm_mday = 1;
  // Setting month and day to 1 January of the same year makes the difference in whole days equal
  // tm_yday.
  EXPECT_EQ(now.tm_yday, static_cast<int>(day - std::floor(platform::DateTimeOf(new_year))));
  EXPECT_GE(now.tm_year + 1900, 2024);
}

TEST(ClockTest, DateTimeNowMatchesBrokenDownNow) {
  const double before = platform::DateTimeOf(platform::LocalTimeNow());
  const double now = platform::LocalDateTimeNow();
  // The broken-down value has no milliseconds, so one second is added to cover the fraction the
  // later reading drops.
  const double after = platform::DateTimeOf(platform::LocalTimeNow()) + 1.0 / 86400;
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

}  // namespace
