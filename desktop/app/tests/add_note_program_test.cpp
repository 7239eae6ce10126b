// The release `pellum-app` under a window manager, a recording started from the tray:
// the tray's Add Note… puts the keyboard in a note field, and the keys the user types
// next land there, read back over the accessibility bus. With the console in front it
// opens the note window over it; with the recording's libreta in front it brings the
// libreta back, whose line field has the keyboard. The recording's notice, shown as a
// window, takes it from neither. Under Xvfb with openbox, the accessibility bus, a
// session bus of its own (no notification service) and a private sound server.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "atspi_window.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"

namespace orvane::desktop_app {
namespace {

using testing::AppHome;
using testing::wait_for;
using namespace std::chrono_literals;

// The window titled `title` that the manager manages, if any.
std::optional<xcb_window_t> managed_titled(test_support::WindowManager& wm, const std::string& title) {
  for (const xcb_window_t window : wm.managed_windows())
    if (testing::title_of(wm, window) == title) return window;
  return std::nullopt;
}

bool active_is(test_support::WindowManager& wm, const std::string& title) {
  const auto active = wm.active_window();
  return active && testing::title_of(wm, *active) == title;
}

TEST(AddNoteProgram, TheTraysAddNotePutsTheKeysTypedNextInTheNoteField) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  test_support::WindowManager wm(desktop.display());
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription("[consent]\nmode = \"remind\"\n[live_transcript]\nrecording_sidecar = false\n"));
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", std::string(address)},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard keys(desktop.display());
  testing::Bus bus(address);
  ASSERT_TRUE(bus.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); }, 90s)) << "no tray item";
  const auto tray_click = [&](const std::string& label) {
    const auto entry = testing::entry_labelled(bus.menu_of(*owner), label);
    if (entry && entry->enabled) bus.click(*owner, entry->id);
  };

  const std::string libreta = "Pellum · Note";
  const std::string console = "Pellum Console";
  // The "Pellum is recording" notice, a window on a desktop without a notification
  // service, comes up beside the libreta, and never takes the keyboard.
  const std::string notice = "Recording";
  bool notice_took_the_keyboard = false;
  ASSERT_TRUE(wait_for(
      [&] {
        tray_click("Start Recording");
        return wait_for(
            [&] {
              notice_took_the_keyboard = notice_took_the_keyboard || active_is(wm, notice);
              return managed_titled(wm, libreta) && managed_titled(wm, notice);
            },
            10s);
      },
      120s))
      << "the tray's Start Recording opened no libreta and notice";
  for (const auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
    notice_took_the_keyboard = notice_took_the_keyboard || active_is(wm, notice);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(notice_took_the_keyboard) << "the recording notice took the keyboard";
  ASSERT_TRUE(wait_for(
      [&] {
        tray_click("Open Console");
        return wait_for([&] { return managed_titled(wm, console).has_value(); }, 5s);
      },
      90s))
      << "the tray's Open Console opened no console";

  struct Case {
    std::string in_front;  // the window the user works in
    std::string note_window;  // where Add Note… puts the keyboard
    std::string typed;
  };
  const Case cases[] = {
      {console, "Add Note", "ask about the budget"},
      {libreta, libreta, "ana owns pricing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in_front);
    // The user's window in front, as a click on it makes it the active one.
    ASSERT_TRUE(wait_for(
        [&] {
          if (const auto window = managed_titled(wm, c.in_front)) wm.activate(*window);
          return wait_for([&] { return active_is(wm, c.in_front); }, 5s);
        },
        60s));
    tray_click("Add Note");
    EXPECT_TRUE(wait_for(
        [&] { return active_is(wm, c.note_window) && testing::focused_field_in(app.pid, c.note_window); }, 30s))
        << "the active window is " << (wm.active_window() ? testing::title_of(wm, *wm.active_window()) : "none")
        << " and no field of " << c.note_window << " has the keyboard";
    for (const char ch : c.typed) keys.chord({static_cast<std::uint32_t>(ch)});
    std::optional<testing::FocusedField> field;
    EXPECT_TRUE(wait_for(
        [&] { return (field = testing::focused_field_in(app.pid, c.note_window)) && field->text == c.typed; }, 30s))
        << "the keys typed made \"" << (field ? field->text : "") << "\" in " << c.note_window;
    // The note window goes with Escape, its words unsent.
    if (c.note_window != c.in_front) keys.chord({0xff1b});
  }
}

}  // namespace
}  // namespace orvane::desktop_app
