/*
 * Runs the program's housekeeping loop through injected clock and action callbacks, so the
 * system's own functions or test doubles can be plugged in. Each pass abandons uploads after five
 * idle minutes, does at most one nightly stop, clear, sweep and restart, waits, then reloads the
 * whitelist. The shared quit flag ends the loop, which then stops the server and clears the table.
 */
#include "app/watchdog.hpp"

#include <cmath>

#include "app/server_control.hpp"
#include "app/startup.hpp"
#include "media/thumbnail_cache.hpp"
#include "platform/clock.hpp"
#include "platform/window.hpp"
#include "support/shared_state.hpp"
#include "transfer/upload_receiver.hpp"

namespace app {
namespace {

constexpr std::int32_t kMaxPasses = 99999999;
constexpr std::int64_t kPassWaitMs = 61000;
constexpr std::int64_t kRestartPauseMs = 5000;

// Minutes of the day, robust against the double's rounding just below a whole minute.
int MinuteOfDay(double date_time) {
  double fraction = date_time - std::floor(date_time);
  // The % 1440 folds a fraction that rounds up to a full day back to minute 0; a fraction of 0.5
  // gives 720.
  return static_cast<int>(std::floor(fraction * 1440.0 + 1e-6)) % 1440;
}

bool InRestartWindow(double now) {
  int minute = MinuteOfDay(now);
  // Hour zero, minutes 0 through 3: 00:03 gives true, 00:04 false.
  return minute / 60 == 0 && minute % 60 <= 3;
}

}  // namespace

int IdleMinutes(double now, double last) {
  // The tiny offset keeps a difference a hair below a whole minute from truncating to one minute
  // short.
  return static_cast<int>((now - last) * 1440.0 + 5.787037037037037e-6);
}

WatchdogClock SystemWatchdogClock() {
  return {platform::LocalDateTimeNow, [](std::int64_t ms) { platform::DelayWithEvents(ms); }};
}

WatchdogActions SystemWatchdogActions() {
  WatchdogActions actions;
  actions.abandon_uploads = transfer::AbandonUploads;
  actions.clear_uploads = ClearUploadTable;
  actions.stop_server = StopServer;
  actions.restart_server = RestartServer;
  actions.reload_whitelist = ReloadWhitelist;
  actions.sweep_partials = [] {
    transfer::IndexPartials();
    media::SweepThumbnails();
  };
  return actions;
}

void RunWatchdog(const WatchdogClock& clock, const WatchdogActions& actions) {
  // Disarmed after a restart and re-armed during hour 12, so the four-minute window, which spans
  // several 61 s passes, restarts the server only once.
  bool restart_armed = true;
  for (std::int32_t pass = 1; pass < kMaxPasses; ++pass) {
    double last = support::Shared.last_receive_time.load();
    // A zero last-receive time skips abandoning entirely.
    if (last != 0 && IdleMinutes(clock.now(), last) - 5 >= -0.0000001) actions.abandon_uploads();
    if (restart_armed && InRestartWindow(clock.now())) {
      actions.stop_server();  // first, so no receive handler still uses the table
      actions.clear_uploads();  // their partials stay for a resume
      if (actions.sweep_partials) actions.sweep_partials();
      clock.wait(kRestartPauseMs);
      if (!support::Shared.quit_flag) actions.restart_server();
      restart_armed = false;
    }
    if (MinuteOfDay(clock.now()) / 60 == 12) restart_armed = true;
    clock.wait(kPassWaitMs);
    actions.reload_whitelist();
    if (support::Shared.quit_flag) break;
  }
  support::Shared.quit_flag = true;
  actions.stop_server();
  actions.clear_uploads();
}

}  // namespace app
