#include "app/watchdog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/shared_state.hpp"

namespace {

// A set clock the loop advances through its own waits; the actions only record.
struct Scene {
  double now = 0;
  int stops = 0, restarts = 0, abandons = 0, reloads = 0, sweeps = 0, passes_left = 0;
  bool uploads = false;
  std::vector<double> restart_times;

  app::WatchdogClock Clock() {
    return {[this] { return now; },
            [this](std::int64_t ms) {
              now += ms / 86400000.0;
              if (ms >= 61000 && --passes_left <= 0) support::Shared.quit_flag = true;
            }};
  }
  app::WatchdogActions Actions() {
    app::WatchdogActions actions;
    actions.abandon_uploads = [this] {
      if (!uploads) return false;
      uploads = false;
      ++abandons;
      return true;
    };
    actions.clear_uploads = [] {};
    actions.stop_server = [this] { ++stops; };
    actions.restart_server = [this] {
      ++restarts;
      restart_times.push_back(now);
    };
    actions.reload_whitelist = [this] { ++reloads; };
    actions.sweep_partials = [this] { ++sweeps; };
    return actions;
  }
  void Run(int waits) {
    passes_left = waits;
    support::Shared.quit_flag = false;
    app::RunWatchdog(Clock(), Actions());
  }
};

constexpr double kMinute = 1.0 / 1440;
constexpr double kDay0 = 46000;  // some day, at midnight

TEST(Watchdog, IdleMinutesCountWholeMinutes) {
  EXPECT_EQ(app::IdleMinutes(kDay0, kDay0), 0);
  EXPECT_EQ(app::IdleMinutes(kDay0 + 5 * kMinute, kDay0), 5);
  EXPECT_EQ(app::IdleMinutes(kDay0 + 5 * kMinute - 1.0 / 86400, kDay0), 4);  // 4:59
  EXPECT_LE(app::IdleMinutes(kDay0, kDay0 + kMinute), 0);  // a time in the future
}

TEST(Watchdog, AbandonsAnUploadAfterFiveIdleMinutesOnly) {
  Scene scene;
  scene.now = kDay0 + 0.5;  // noon, far from the restart window
  support::Shared.last_receive_time = scene.now - 5 * kMinute + 1.0 / 86400;  // 4:59 idle
  scene.uploads = true;
  scene.Run(1);
  EXPECT_EQ(scene.abandons, 0);
  scene.Run(1);  // a pass 61 s later: 6 whole minutes
  EXPECT_EQ(scene.abandons, 1);
  EXPECT_EQ(scene.reloads, 2);  // the whitelist is read again every pass
}

TEST(Watchdog, RestartsOncePerNightAcrossTwoNights) {
  Scene scene;
  scene.now = kDay0 + 13.0 / 24;  // 13:00
  support::Shared.last_receive_time = 0;
  scene.Run(static_cast<int>(2 * 1440 / (61.0 / 60)));  // about two days of passes
  ASSERT_EQ(scene.restarts, 2);
  EXPECT_EQ(scene.sweeps, 2);  // week-old partials go once a night, with the restart
  for (double t : scene.restart_times) EXPECT_LT(t - std::floor(t), 4.5 * kMinute);
}

TEST(Watchdog, StartInsideTheWindowRestartsInTheFirstPass) {
  Scene scene;
  scene.now = kDay0 + 2 * kMinute;  // 00:02
  scene.Run(1);
  EXPECT_EQ(scene.restarts, 1);
  EXPECT_GE(scene.stops, 2);  // the restart's stop and the final release
}

TEST(Watchdog, EndsWhenClosedAndStopsTheServer) {
  Scene scene;
  scene.now = kDay0 + 0.5;
  scene.Run(3);
  EXPECT_EQ(scene.reloads, 3);
  EXPECT_EQ(scene.stops, 1);
  EXPECT_TRUE(support::Shared.quit_flag);
  support::Shared.quit_flag = false;
}

}  // namespace
