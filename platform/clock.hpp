#pragma once
#include <cstdint>
#include <ctime>

namespace platform {

/// The current local clock time, broken down (tm_wday and tm_yday filled in).
std::tm LocalTimeNow();

/// The local clock time of `unix_seconds` (seconds since 1970, UTC), broken down.
std::tm LocalTimeOf(std::int64_t unix_seconds);

/// The current local clock time as a date-time: days since 30 December 1899, with the
/// time of day (milliseconds included) as the fraction.
double LocalDateTimeNow();

/// The date-time of a broken-down local time (tm_year, tm_mon, tm_mday, tm_hour, tm_min,
/// tm_sec) plus `milliseconds`. Plain arithmetic, shared by both platforms.
inline double DateTimeOf(const std::tm& local, int milliseconds = 0) {
  // Days from the civil date, counted from 1 March of year 0 so leap days fall last.
  long long year = local.tm_year + 1900LL;
  const int month = local.tm_mon + 1;
  year -= month <= 2 ? 1 : 0;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long year_of_era = year - era * 400;
  const long long day_of_year = (153LL * (month + (month > 2 ? -3 : 9)) + 2) / 5 + local.tm_mday - 1;
  const long long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const long long days_since_1970 = era * 146097 + day_of_era - 719468;
  constexpr long long kDays1899To1970 = 25569;
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + milliseconds / 1000.0;
  return static_cast<double>(days_since_1970 + kDays1899To1970) + seconds / 86400.0;
}

}  // namespace platform
