/*
 * Local wall-clock time on POSIX: one CLOCK_REALTIME reading is broken into local calendar fields
 * by localtime_r, and its milliseconds are kept for the date-time value.
 */
#include "platform/clock.hpp"

#include <time.h>

namespace platform {
namespace {

struct LocalReading {
  std::tm local{};
  int milliseconds = 0;
};

LocalReading ReadLocalClock() {
  LocalReading reading;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  localtime_r(&now.tv_sec, &reading.local);
  // tv_nsec stays below one billion, so this runs 0 to 999; 123456789 ns gives 123.
  reading.milliseconds = static_cast<int>(now.tv_nsec / 1000000);
  return reading;
}

}  // namespace

std::tm LocalTimeNow() { return ReadLocalClock().local; }

std::tm LocalTimeOf(std::int64_t unix_seconds) {
  std::tm local{};
  const time_t seconds = static_cast<time_t>(unix_seconds);
  localtime_r(&seconds, &local);
  return local;
}

double LocalDateTimeNow() {
  // Fields and milliseconds come from one reading, so they cannot straddle a second.
  const LocalReading reading = ReadLocalClock();
  return DateTimeOf(reading.local, reading.milliseconds);
}

}  // namespace platform
