#pragma once
#include <cstdint>
#include <functional>

namespace app {

/// Time as the watchdog sees it: tests run midnights and idle minutes in no time.
struct WatchdogClock {
  std::function<double()> now;                 // local date-time, days since 1899-12-30
  std::function<void(std::int64_t ms)> wait;   // keeps the window's events flowing
};

/// What a pass does to the rest of the program.
struct WatchdogActions {
  std::function<bool()> abandon_uploads;  // close every upload's file, empty the table; false if empty
  std::function<void()> clear_uploads;
  std::function<void()> stop_server;
  std::function<void()> restart_server;
  std::function<void()> reload_whitelist;
  std::function<void()> sweep_partials;  // at the daily restart, while no upload runs; may be empty
};

WatchdogClock SystemWatchdogClock();
WatchdogActions SystemWatchdogActions();

/// Whole minutes from `last` to `now` (date-times); zero or less when `last` is later.
int IdleMinutes(double now, double last);

/// The loop started by the window's first activation: abandons uploads idle for five
/// minutes, restarts the server once a night between 00:00 and 00:03, waits 61 seconds and
/// reloads the whitelist, until QuitFlag is set; then stops the server. Window thread.
void RunWatchdog(const WatchdogClock& clock, const WatchdogActions& actions = SystemWatchdogActions());

}  // namespace app
