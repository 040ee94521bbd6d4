/*
 * Builds std::tm values for Windows local time: the current moment from GetLocalTime, or a Unix
 * second count converted through a UTC FILETIME and the system time zone, with tm_yday worked out
 * through DateTimeOf.
 */
#include "platform/clock.hpp"

#include <windows.h>

namespace platform {
namespace {

std::tm FromSystemTime(const SYSTEMTIME& st) {
  std::tm local{};
  local.tm_year = st.wYear - 1900;
  local.tm_mon = st.wMonth - 1;
  local.tm_mday = st.wDay;
  local.tm_hour = st.wHour;
  local.tm_min = st.wMinute;
  local.tm_sec = st.wSecond;
  local.tm_wday = st.wDayOfWeek;
  local.tm_isdst = -1;
  std::tm new_year = local;
  new_year.tm_mon = 0;
  new_year.tm_mday = 1;
  // new_year keeps the same time of day, so only the date differs; the + 0.5 rounds away floating
  // error before truncation, e.g. 1 March of a non-leap year gives 59.
  local.tm_yday = static_cast<int>(DateTimeOf(local) - DateTimeOf(new_year) + 0.5);
  return local;
}

}  // namespace

std::tm LocalTimeNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return FromSystemTime(st);
}

std::tm LocalTimeOf(std::int64_t unix_seconds) {
  constexpr std::int64_t kTicks1601To1970 = 116444736000000000LL;  // 100 ns units
  // Seconds become 100 ns ticks since 1601: 0 gives exactly kTicks1601To1970, which is midnight on
  // 1 January 1970 UTC.
  const auto ticks = static_cast<std::uint64_t>(unix_seconds * 10000000 + kTicks1601To1970);
  FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME universal, local;
  if (!FileTimeToSystemTime(&utc, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    // A time Windows cannot convert falls back to the current local time.
    GetLocalTime(&local);
  }
  return FromSystemTime(local);
}

double LocalDateTimeNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return DateTimeOf(FromSystemTime(st), st.wMilliseconds);
}

}  // namespace platform
