// The default-input monitor against the private server: the grace period, pinned
// monitors, update_device, two monitors, and a server that cannot be watched.
#include "orvane/capture/device_monitor.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::capture {
namespace {

using namespace std::chrono_literals;

struct Clocked {
  DeviceMonitor::Clock::time_point t{std::chrono::hours(1)};
  DeviceMonitor::Now now() {
    return [this] { return t; };
  }
};

// Waits until the monitor's flag has arrived, reading it past the grace period.
bool arrives(const DeviceMonitor& monitor, Clocked& clock) {
  const auto saved = clock.t;
  clock.t += 1h;
  bool seen = false;
  for (int i = 0; i < 500 && !seen; ++i) {
    seen = monitor.has_device_changed();
    if (!seen) std::this_thread::sleep_for(10ms);
  }
  clock.t = saved;
  return seen;
}

TEST(DeviceMonitorTest, ASwitchIsReportedOnlyAfterTheGracePeriod) {
  test_support::PulseServer server;
  Clocked clock;
  DeviceMonitor monitor("mic", false, clock.now());
  ASSERT_TRUE(monitor.listening());
  clock.t += 1s;
  ASSERT_TRUE(server.pactl({"set-default-source", "speakers.monitor"}).ok());
  ASSERT_TRUE(arrives(monitor, clock));
  EXPECT_FALSE(monitor.has_device_changed());
  clock.t += 1s;
  EXPECT_TRUE(monitor.has_device_changed());
  EXPECT_TRUE(monitor.has_device_changed());  // asking does not clear it

  monitor.update_device("speakers.monitor");
  clock.t += 3s;
  EXPECT_FALSE(monitor.has_device_changed());
  ASSERT_TRUE(server.pactl({"set-default-source", "mic"}).ok());
  EXPECT_TRUE(arrives(monitor, clock));
  EXPECT_TRUE(monitor.has_device_changed());
}

TEST(DeviceMonitorTest, APinnedMonitorNeitherListensNorReports) {
  test_support::PulseServer server;
  Clocked clock;
  DeviceMonitor monitor("mic", true, clock.now());
  EXPECT_FALSE(monitor.listening());
  ASSERT_TRUE(server.pactl({"set-default-source", "speakers.monitor"}).ok());
  clock.t += 1h;
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(monitor.has_device_changed());
}

TEST(DeviceMonitorTest, TwoMonitorsReportWhichChanged) {
  test_support::PulseServer server;
  Clocked clock;
  auto mixed = MultiDeviceMonitor::with_pinned("mic", true, "speakers.monitor", false, clock.now());
  auto both = MultiDeviceMonitor::with_pinned("mic", false, "speakers.monitor", false, clock.now());
  ASSERT_TRUE(server.pactl({"set-default-source", "speakers.monitor"}).ok());
  ASSERT_TRUE(arrives(mixed.second, clock));
  ASSERT_TRUE(arrives(both.first, clock));
  ASSERT_TRUE(arrives(both.second, clock));
  EXPECT_EQ(mixed.check_changes(), DeviceChange::Unchanged);
  clock.t += 2s;
  EXPECT_EQ(mixed.check_changes(), DeviceChange::SecondChanged);
  EXPECT_EQ(both.check_changes(), DeviceChange::BothChanged);
  both.second.update_device("x");
  EXPECT_EQ(both.check_changes(), DeviceChange::FirstChanged);
}

TEST(DeviceMonitorTest, WithoutAListenerNothingIsEverReported) {
  test_support::TempDir dir;
  test_support::ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "none.sock").string());
  Clocked clock;
  DeviceMonitor monitor("mic", false, clock.now());
  EXPECT_FALSE(monitor.listening());
  clock.t += 1h;
  EXPECT_FALSE(monitor.has_device_changed());
}

}  // namespace
}  // namespace orvane::capture
