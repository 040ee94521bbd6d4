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
  local.tm_yday = static_cast<int>(DateTimeOf(local) - DateTimeOf(new_year) + 0.5);
  return local;
}

}  // namespace

std::tm LocalTimeNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return FromSystemTime(st);
}

double LocalDateTimeNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return DateTimeOf(FromSystemTime(st), st.wMilliseconds);
}

}  // namespace platform
