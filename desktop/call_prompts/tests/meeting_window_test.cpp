// Which window on screen is the meeting's, as a table over window lists.
#include "orvane/desktop_call_prompts/meeting_window.hpp"

#include <gtest/gtest.h>

#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/platform_test_support/window_probe_fake.hpp"

namespace orvane::desktop_call_prompts::call_detect {
namespace {

using platform::desktop_context::FakeWindowProbe;
using platform::desktop_context::ScreenWindow;

TEST(MeetingWindow, TheFrontMostLargeWindowOfTheAppOrItsBrowserIsTaken) {
  const ScreenWindow narrow_zoom{"zoom", 0, 0, 0, 200, 500};
  const ScreenWindow small_zoom{"zoom", 0, 10, 10, 240, 180};
  const ScreenWindow zoom_menu{"zoom", 1, 0, 0, 800, 600};
  const ScreenWindow chrome{"Google-chrome", 0, 100, 100, 1200, 800};
  const ScreenWindow firefox{"firefox", 0, 50, 50, 1000, 700};
  const ScreenWindow panel{"Panel", 1, 0, 0, 1920, 32};
  const ScreenWindow teams{"teams-for-linux", 0, 0, 0, 1024, 768};
  const ScreenWindow slack{"Slack", 0, 0, 0, 1024, 768};
  const ScreenWindow jitsi{"jitsi-meet-electron", 0, 0, 0, 1024, 768};
  const ScreenWindow accented{"ÉCRAN", 0, 0, 0, 1024, 768};
  const struct {
    const char* what;
    std::vector<ScreenWindow> windows;
    std::string_view app;
    std::string_view other;
    std::optional<ScreenWindow> found;
  } cases[] = {
      {"too narrow, then just large enough", {narrow_zoom, small_zoom}, "zoom", "", small_zoom},
      {"another layer never matches", {zoom_menu, panel}, "zoom", "Zoom", std::nullopt},
      {"a web meeting in the front browser", {panel, chrome, firefox}, "Google Meet", "", chrome},
      {"a browser window too small is passed over", {ScreenWindow{"firefox", 0, 0, 0, 239, 800}, firefox},
       "Google Meet", "", firefox},
      {"no web meeting: browsers do not count", {chrome}, "zoom.us", "", std::nullopt},
      {"the Linux client of a known call app", {chrome, small_zoom}, "zoom.us", "", small_zoom},
      {"another known call app's client is not it", {slack, teams}, "Microsoft Teams", "", teams},
      {"the other name, contained", {slack, jitsi}, "Jitsi", "jitsi", jitsi},
      {"Unicode lower case", {accented}, "écran", "", accented},
      {"nothing of the app", {slack, panel}, "zoom", "Zoom", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_window_among(c.windows, c.app, c.other), c.found) << c.what;
}

TEST(MeetingWindow, TheFrameIsInPointsOfItsMonitor) {
  FakeWindowProbe probe;
  desktop_test_support::FakeShell shell;
  EXPECT_EQ(meeting_window_bounds("zoom", "", probe, shell), std::nullopt) << "no window list (Wayland)";
  probe.set_screen_windows(std::vector<ScreenWindow>{{"zoom", 0, 2880, 200, 1600, 1200}});
  EXPECT_EQ(meeting_window_bounds("zoom", "", probe, shell),
            (desktop_libreta::commands::LibretaFrame{2880, 200, 1600, 1200}))
      << "no monitor known: scale 1";
  shell.set_monitors(
      {desktop_state::MonitorArea{0, 0, 2560, 1440, 1.0}, desktop_state::MonitorArea{2560, 0, 3840, 2160, 2.0}},
      std::nullopt);
  EXPECT_EQ(meeting_window_bounds("zoom", "", probe, shell),
            (desktop_libreta::commands::LibretaFrame{1440, 100, 800, 600}));
  EXPECT_EQ(meeting_window_bounds("Slack", "", probe, shell), std::nullopt);
}

}  // namespace
}  // namespace orvane::desktop_call_prompts::call_detect
