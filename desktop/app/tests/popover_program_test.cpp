// The real `pellum-app-dev`'s popover, driven as a user drives it: opened from the tray
// (its entry clicked over dbusmenu), then keys typed into it through XTest. Its New note
// key (Ctrl+N) opens the note window, and its Record button (the hero's only button
// beside a listed meeting, reached with Tab) starts a recording, which the tray's Stop
// entry then shows. A stand-in for the system calendar's helper lists the meeting. Under
// Xvfb with a session bus and a private sound server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xcb_client.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app::popover_program {
namespace {

namespace fs = std::filesystem;
namespace timefmt = base::timefmt;
using namespace std::chrono_literals;
using testing::AppHome;
using testing::Bus;
using testing::entry_labelled;
using testing::act_until;
using testing::wait_for;

constexpr std::uint32_t control_key = 0xffe3, tab_key = 0xff09, return_key = 0xff0d, escape_key = 0xff1b;
constexpr int popover_width = 340, popover_height = 600, note_width = 360, note_height = 440;

TEST(PopoverProgram, ItsNewNoteOpensANoteAndItsRecordStartsARecording) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  const auto now = timefmt::Clock::now();
  const nlohmann::json event{{"id", "evt-review"},
                             {"title", "Design review"},
                             {"start", timefmt::rfc3339_local(now + 20min)},
                             {"end", timefmt::rfc3339_local(now + 50min)},
                             {"minutes_until", 20},
                             {"attendees", {"Ana", "Ben"}}};
  const fs::path program = home.program_with_calendar_event(PELLUM_APP_DEV_BINARY, event);
  ASSERT_FALSE(program.empty()) << std::strerror(errno);
  // The quit waits for the recording's transcription, which nothing here reads: a model
  // whose noise ends quickly keeps that wait short on a busy machine.
  ASSERT_TRUE(
      home.use_test_transcription("[calendar]\nenabled = true\nprovider = \"macos\"\nsources = [\"macos\"]\n", 0, 64));

  auto app = home.start(program.c_str(), {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  Bus bus(session.address());
  ASSERT_TRUE(bus.connected());
  test_support::XcbKeyboard keyboard(x.display());

  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); })) << "no tray item";
  // Opened from the tray and given the focus, as a window manager gives it to a window
  // that comes forward.
  const auto popover = [&] { return testing::window_sized(keyboard, popover_width, popover_height); };
  const auto open_popover = [&] {
    if (!popover())
      if (const auto entry = entry_labelled(bus.menu_of(*owner), "Open Popover")) bus.click(*owner, entry->id);
    std::optional<xcb_window_t> shown;
    if (!wait_for([&] { return (shown = popover()).has_value(); })) return;
    xcb_set_input_focus(keyboard.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *shown, XCB_CURRENT_TIME);
    xcb_flush(keyboard.connection());
  };
  // `keys` pressed in the opened popover until `done`: the page's keys reach it once it has
  // loaded, so they are pressed again after a patience that grows; a key that moves the
  // focus (`once`) is pressed once per opening.
  const auto pressed_until = [&](const std::vector<std::vector<std::uint32_t>>& keys, bool once, const auto& done) {
    bool pressed = false;
    return act_until(
        [&] {
          if (pressed && once && popover()) keyboard.chord({escape_key});
          if (pressed && once) wait_for([&] { return !popover(); });
          open_popover();
          for (const auto& chord : keys) keyboard.chord(chord);
          pressed = true;
        },
        done);
  };
  // The tray lists the meeting once the calendar was read: the popover's hero shows it too.
  ASSERT_TRUE(wait_for([&] {
    for (const auto& entry : bus.entries_of(*owner))
      if (entry.label.starts_with("Design review")) return true;
    return false;
  })) << "the calendar was never read";

  // New note, by its key.
  const auto note_shown = [&] { return testing::window_sized(keyboard, note_width, note_height).has_value(); };
  EXPECT_FALSE(note_shown());
  EXPECT_TRUE(pressed_until({{control_key, 'n'}}, false, note_shown))
      << "the popover's New note did not open the note window";

  // Record: the hero's one button beside the listed meeting, the page's first control.
  const auto recording = [&] {
    const auto stop = entry_labelled(bus.menu_of(*owner), "Stop Recording");
    return stop && stop->enabled;
  };
  EXPECT_FALSE(recording());
  EXPECT_TRUE(pressed_until({{tab_key}, {return_key}}, true, recording))
      << "the popover's Record did not start a recording";

  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.err.find("is not set"), std::string::npos) << outcome.err;
}

// A copy with no update address (this build has none) never checks for updates from its
// popover, on its first opening nor on one within five minutes: each opening reads the
// copy's capabilities, which say so, before it shows its update strip.
TEST(PopoverProgram, ACopyWithNoUpdateAddressNeverChecksFromItsPopover) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PELLUM_DEV_CALL_TRACE", "1"}});
  ASSERT_GT(app.pid, 0);
  testing::EndsWithTheTest ender{app.pid};
  Bus bus(session.address());
  ASSERT_TRUE(bus.connected());
  test_support::XcbClient client(x.display());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); })) << "no tray item";
  const auto popover_shown = [&] { return testing::window_sized(client, popover_width, popover_height).has_value(); };
  const auto click_popover = [&] {
    if (const auto entry = entry_labelled(bus.menu_of(*owner), "Open Popover")) bus.click(*owner, entry->id);
  };
  const std::string asked = "[call] menubar cmd_desktop_capabilities ok";
  const auto times = [](const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  std::string err;
  for (std::size_t opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE(opening);
    ASSERT_TRUE(act_until(
        [&] {
          if (!popover_shown()) click_popover();
        },
        popover_shown))
        << "the popover did not open";
    EXPECT_TRUE(testing::read_until(app.err, err, [&](const std::string& seen) { return times(seen, asked) >= opening; }))
        << err;
    // Its strip drawn, the popover closes again as the tray's entry toggles it.
    ASSERT_TRUE(act_until(
        [&] {
          if (popover_shown()) click_popover();
        },
        [&] { return !popover_shown(); }))
        << "the popover did not close";
  }
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  ender.pid = -1;
  EXPECT_EQ(err.find("[call] menubar cmd_check_for_updates"), std::string::npos) << err;
}

}  // namespace
}  // namespace orvane::desktop_app::popover_program
