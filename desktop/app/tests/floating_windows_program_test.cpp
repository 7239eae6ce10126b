// The real `pellum-app` under a window manager: the meeting reminder is on screen when
// the user starts a recording from the tray, and the libreta, the recording pill and the
// "Pellum is recording" notice that come after it each find a place of their own. The
// libreta and the pill open at the reminder's corner and would cover its card and its
// close; the notice, shown for the whole recording, would sit in the middle of the
// screen where the note window's field is. Under Xvfb with openbox, a session bus of its
// own (no notification service, so the notice is a window) and a private sound server.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

using testing::AppHome;
using testing::act_until;
using testing::wait_for;
using namespace std::chrono_literals;

using testing::Box;

// The managed, mapped window titled `title` and where it stands on the screen.
std::optional<Box> box_titled(test_support::WindowManager& wm, const std::string& title) {
  xcb_connection_t* c = wm.connection();
  for (const xcb_window_t window : wm.managed_windows()) {
    auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool mapped = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (!mapped) continue;
    auto* name = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, wm.atom("_NET_WM_NAME"), wm.atom("UTF8_STRING"), 0, 256), nullptr);
    const bool named = name != nullptr && std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                                      static_cast<std::size_t>(xcb_get_property_value_length(name))) ==
                                              title;
    std::free(name);
    if (!named) continue;
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    const auto place = wm.place_of(window);
    std::optional<Box> box;
    if (geometry != nullptr && place) box = Box{place->first, place->second, geometry->width, geometry->height};
    std::free(geometry);
    return box;
  }
  return std::nullopt;
}

TEST(FloatingWindowsProgram, TheLibretaPillAndNoticeOpenedAfterTheReminderCoverNoneOfEachOther) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::WindowManager wm(x.display());
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription(
      "[consent]\nmode = \"remind\"\n[live_transcript]\nrecording_sidecar = false\n"
      "[calendar]\nenabled = true\nprovider = \"macos\"\nsources = [\"macos\"]\n"));
  const auto now = base::timefmt::Clock::now();
  const nlohmann::json event{{"id", "evt-design"},
                             {"title", "Design review"},
                             {"start", base::timefmt::rfc3339_local(now + 3min)},
                             {"end", base::timefmt::rfc3339_local(now + 33min)},
                             {"url", "https://meet.google.com/abc-defg-hij"}};
  ASSERT_FALSE(home.program_with_calendar_event(PELLUM_APP_BINARY, event).empty());
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  testing::Bus bus(session.address());
  ASSERT_TRUE(bus.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); }, 90s)) << "no tray item";

  // The reminder first, at the top right of the screen.
  std::optional<Box> reminder;
  ASSERT_TRUE(wait_for([&] { return (reminder = box_titled(wm, "Upcoming Meeting")).has_value(); }, 120s))
      << "no meeting reminder";
  // Its card, inside the window's shadow margin (24 left and right, 16 above, 32 below).
  const Box card{reminder->x + 24, reminder->y + 16, reminder->width - 48, reminder->height - 48};

  // Then a recording from the tray: its libreta, its pill and its notice.
  std::optional<Box> libreta, pill, notice;
  const auto all_shown = [&] {
    libreta = box_titled(wm, "Pellum · Note");
    pill = box_titled(wm, "Pellum · Recording");
    notice = box_titled(wm, "Recording");
    return libreta && pill && notice;
  };
  act_until(
      [&] {
        if (const auto start = testing::entry_labelled(bus.menu_of(*owner), "Start Recording"); start && start->enabled)
          bus.click(*owner, start->id);
      },
      all_shown);
  ASSERT_TRUE(all_shown()) << "the tray's Start Recording showed no libreta, pill and notice";

  // Each settles where it covers none of the others; the reminder stays where it was.
  const auto apart = [&] {
    return all_shown() && !libreta->meets(card) && !pill->meets(card) && !pill->meets(*libreta) &&
           !notice->meets(card) && !notice->meets(*libreta) && !notice->meets(*pill);
  };
  const bool settled = wait_for(apart, 90s);
  ASSERT_TRUE(all_shown());
  EXPECT_TRUE(settled) << "reminder card " << card << ", libreta " << *libreta << ", pill " << *pill << ", notice "
                       << *notice;
  EXPECT_EQ(box_titled(wm, "Upcoming Meeting").value_or(Box{}).x, reminder->x) << "the reminder moved";
  // The notice stands in a corner, clear of the middle where the note window opens.
  EXPECT_FALSE(notice->holds(Box{1920 / 2, 1080 / 2, 1, 1})) << "the notice " << *notice << " covers the middle of the screen";
  EXPECT_GE(notice->x + notice->width, 1920 - 40) << *notice;
  EXPECT_GE(notice->y + notice->height, 1080 - 40) << *notice;

  testing::stop_from_tray(bus, *owner);
  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.code(), 0) << outcome.err;
}

}  // namespace
}  // namespace orvane::desktop_app
