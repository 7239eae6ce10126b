// The release `pellum-app` under a window manager, its console open and its main window
// closed with Ctrl+W, while the user types in another program's field: each window the
// program shows on its own, not at the user's request (a detected call's prompt, the
// pill, libreta and notice of a call it records by itself, a meeting's reminder), comes up
// without taking the keyboard, and no window of Pellum's is made the active one or
// mapped again meanwhile; the line the user types next lands in that program's field.
// Under Xvfb with openbox, the accessibility bus, a session bus of its own (no
// notification service, so a notice is a window) and a private sound server.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/line_program.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"

namespace orvane::desktop_app {
namespace {

using testing::AppHome;
using testing::act_until;
using testing::managed_titled;
using testing::wait_for;
using namespace std::chrono_literals;

// What brings up the windows of a row: a call application taking the microphone, or a
// meeting of the calendar about to start; the settings that decide what follows, and
// the titles of the windows that come up on their own.
struct OnItsOwn {
  std::string row;
  std::string settings;
  bool call = false;
  bool meeting = false;
  std::vector<std::string> windows;
};

void PrintTo(const OnItsOwn& row, std::ostream* out) { *out << row.row; }

const std::vector<OnItsOwn> rows = {
    {"CallPrompt", "", true, false, {"Pellum · Record this call?"}},
    // Recorded as soon as it is found: the recording's pill, its libreta and its notice.
    {"CallRecordedOnItsOwn", "[call_detection]\nauto_record = true\nauto_record_apps = [\"zoom.us\"]\n", true, false,
     {"Pellum · Recording", "Pellum · Note", "Recording your zoom.us call"}},
    {"MeetingReminder", "[calendar]\nenabled = true\nprovider = \"macos\"\nsources = [\"macos\"]\n", false, true,
     {"Upcoming Meeting"}},
};

class ShownOnItsOwnProgram : public ::testing::TestWithParam<OnItsOwn> {};

TEST_P(ShownOnItsOwnProgram, AWindowShownOnItsOwnLeavesTheKeyboardWhereTheUserTypes) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  const OnItsOwn& row = GetParam();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  test_support::WindowManager wm(desktop.display());
  test_support::TextApp editor{ATSPI_TEXT_APP};
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription("[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n" +
                                          row.settings));
  if (row.meeting) {
    const auto now = base::timefmt::Clock::now();
    const nlohmann::json event{{"id", "evt-design"},
                               {"title", "Design review"},
                               {"start", base::timefmt::rfc3339_local(now + 3min)},
                               {"end", base::timefmt::rfc3339_local(now + 33min)},
                               {"url", "https://meet.google.com/abc-defg-hij"}};
    ASSERT_FALSE(home.program_with_calendar_event(PELLUM_APP_BINARY, event).empty());
  }
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(session, nullptr);
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", std::string(session)},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()},
                         {"PELLUM_CALL_DETECTION_FIRST_PASS_MS", "0"}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard keys(desktop.display());
  testing::Bus bus(session);
  ASSERT_TRUE(bus.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); }, 90s)) << "no tray item";
  const auto main_shown = [&] { return wm.shown_window_of(app.pid, 1040, 780); };
  ASSERT_TRUE(wait_for([&] { return main_shown().has_value(); }, 90s)) << "no main window";

  // The console open from the tray, then the main window closed from its keyboard.
  const std::string console = "Pellum Console";
  ASSERT_TRUE(act_until([&] { testing::click_labelled(bus, *owner, "Open Console"); },
                        [&] { return managed_titled(wm, console).has_value(); }))
      << "the tray's Open Console opened no console";
  ASSERT_TRUE(act_until(
      [&] {
        const auto main = main_shown();
        if (main && testing::made_active(wm, *main)) keys.chord({0xffe3, 'w'});
      },
      [&] { return !main_shown(); }))
      << "Ctrl+W left the main window open";

  // The user types in the editor's field.
  const auto editor_active = [&] {
    const auto active = wm.active_window();
    return active && wm.pid_of(*active) == editor.pid() && testing::title_of(wm, *active) == "Fixture notes";
  };
  ASSERT_TRUE(act_until([&] { editor.must("focus entry"); }, editor_active)) << "the editor never had the keyboard";

  std::unique_ptr<test_support::LineProgram> zoom;
  if (row.call) {
    zoom = std::make_unique<test_support::LineProgram>(std::vector<std::string>{FAKE_CALL_APP});
    ASSERT_EQ(zoom->next_line(), "ready");
  }
  // From then on, read as often as the manager answers, until a moment after the last
  // of the row's windows came up.
  std::set<std::string> wrong;
  const auto watch = [&] {
    if (main_shown()) wrong.insert("the main window was mapped again");
    if (const auto active = wm.active_window(); active && wm.pid_of(*active) == app.pid)
      wrong.insert("\"" + testing::title_of(wm, *active) + "\" took the keyboard");
  };
  const auto all_up = [&] {
    for (const auto& title : row.windows)
      if (!managed_titled(wm, title)) return false;
    return true;
  };
  // What the desktop shows and what the program's call detection did, for a failure.
  const auto what_stands = [&] {
    std::string out = "windows:";
    for (const xcb_window_t window : wm.managed_windows()) out += " \"" + testing::title_of(wm, window) + "\"";
    std::istringstream log(testing::slurp(home.data() / "logs" / "orvane.log"));
    out += "\ncall steps:\n";
    for (std::string line; std::getline(log, line);)
      if (line.find("call") != std::string::npos || line.find("record") != std::string::npos) out += line + "\n";
    return out;
  };
  ASSERT_TRUE(wait_for(
      [&] {
        watch();
        return all_up();
      },
      120s))
      << "the windows of the row never came up\n" << what_stands();
  for (const auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) watch();
  std::string said;
  for (const auto& w : wrong) said += w + "; ";
  EXPECT_TRUE(wrong.empty()) << said;

  // The user's next line lands in the field they were typing in.
  for (const char c : std::string("ship it")) keys.chord({static_cast<std::uint32_t>(c)});
  std::string now;
  EXPECT_TRUE(wait_for([&] { return (now = editor.text_of("entry")) == "ship it"; }, 90s))
      << "the line typed made \"" << now << "\"";
}

INSTANTIATE_TEST_SUITE_P(ShownOnItsOwnProgram, ShownOnItsOwnProgram, ::testing::ValuesIn(rows),
                         [](const auto& info) { return info.param.row; });

}  // namespace
}  // namespace orvane::desktop_app
