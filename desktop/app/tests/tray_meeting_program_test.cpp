// The real `pellum-app-dev`, driven as a user drives it: under Xvfb with a session bus of
// its own, a stand-in for the system calendar's helper lists a meeting, the tray shows
// it, and picking the meeting's "Start Recording" over dbusmenu starts a recording of it,
// beside which the note window ("Pellum · Note") opens.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xcb_client.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app::tray_meeting {
namespace {

namespace fs = std::filesystem;
namespace timefmt = base::timefmt;
using namespace std::chrono_literals;
using testing::wait_for;
using testing::window_titled;

using testing::Bus;
using testing::Nested;

TEST(TrayMeetingProgram, AMeetingsStartRecordingEntryRecordsItBesideTheNoteWindow) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  testing::AppHome home;
  const auto now = timefmt::Clock::now();
  const nlohmann::json event{{"id", "evt-planning"},
                             {"title", "Quarterly planning"},
                             {"start", timefmt::rfc3339_local(now + 20min)},
                             {"end", timefmt::rfc3339_local(now + 50min)},
                             {"minutes_until", 20},
                             {"attendees", {"Ana", "Ben"}}};
  const fs::path program = home.program_with_calendar_event(PELLUM_APP_DEV_BINARY, event);
  ASSERT_FALSE(program.empty()) << std::strerror(errno);
  fs::create_directories(home.data());
  std::ofstream(home.config()) << "[calendar]\nenabled = true\nprovider = \"macos\"\nsources = [\"macos\"]\n";

  auto app = home.start(program.c_str(), {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
  ASSERT_GT(app.pid, 0);
  Bus bus(session.address());
  test_support::XcbClient client(x.display());

  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); })) << "no tray";
  // The meeting's own entry opens a submenu whose "Start Recording" is the meeting's.
  std::optional<Nested> record;
  ASSERT_TRUE(wait_for([&] {
    const auto entries = bus.entries_of(*owner);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].depth != 1 || !entries[i].label.starts_with("Quarterly planning")) continue;
      for (std::size_t j = i + 1; j < entries.size() && entries[j].depth > 1; ++j)
        if (entries[j].label == "Start Recording") record = entries[j];
    }
    return record.has_value();
  })) << "the tray never listed the meeting";
  EXPECT_FALSE(window_titled(client, "Pellum · Note").has_value());
  bus.click(*owner, record->id);
  EXPECT_TRUE(wait_for([&] { return window_titled(client, "Pellum · Note").has_value(); }))
      << "the note window did not open for the meeting's recording";

  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.err.find("not available in this build"), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace orvane::desktop_app::tray_meeting
