// The level meters' answer at the edges of the health report's freshness.
#include "orvane/desktop_recording/capture_levels.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::desktop_recording::commands {

using desktop_state::NativeCaptureHealth;

namespace {

using namespace std::chrono_literals;

TEST(CaptureLevels, FromTheFlagTheHealthAndTheInputLevel) {
  const auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50);
  const auto stamp = [&](std::chrono::milliseconds age) {
    return base::timefmt::format_rfc3339_z(base::timefmt::to_utc(now - age));
  };
  const NativeCaptureHealth live{true, true, 140, 35, stamp(1900ms)};
  const auto with = [&](std::string update, bool mic_live = true) {
    NativeCaptureHealth h = live;
    h.last_update = std::move(update);
    h.mic_live = mic_live;
    return std::optional(h);
  };
  struct Case {
    const char* name;
    bool recording;
    std::optional<NativeCaptureHealth> health;
    desktop_state::commands::CaptureLevels want;
  };
  const Case cases[] = {
      {"not recording", false, live, {false, 0, std::nullopt, false, false}},
      {"no health", true, std::nullopt, {true, 100, std::nullopt, true, false}},
      {"fresh", true, live, {true, 100, 35, true, true}},
      {"2000 ms", true, with(stamp(2000ms)), {true, 100, 35, true, true}},
      {"2001 ms", true, with(stamp(2001ms)), {true, 0, 0, false, false}},
      {"2.5 s", true, with(stamp(2500ms)), {true, 0, 0, false, false}},
      {"future", true, with(stamp(-1000ms)), {true, 0, 0, false, false}},
      {"unparsable", true, with("soon"), {true, 0, 0, false, false}},
      {"mic not live", true, with(stamp(10ms), false), {true, 0, 35, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::dump(json::write(capture_levels(c.recording, c.health, 120, now))), json::dump(json::write(c.want)));
  }
}

}  // namespace
}  // namespace orvane::desktop_recording::commands
