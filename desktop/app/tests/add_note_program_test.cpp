// The release `pellum-app` under a window manager, a recording started from the tray:
// the tray's Add Note… puts the keyboard in a note field, and the keys the user types
// next land there, read back over the accessibility bus. With the console in front it
// opens the note window over it; with the recording's libreta in front it brings the
// libreta back, whose line field has the keyboard. The recording's notice, shown as a
// window, takes it from neither. With another program in front (a text editor, a
// dialog) the note window or the libreta alone comes up, on each road that brings one,
// and once it goes the keyboard is that program's again; the main window, closed, stays
// closed. Under Xvfb with openbox,
// the accessibility bus, a session bus of its own (no notification service) and a
// private sound server.
#include <atspi/atspi.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "atspi_window.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/line_program.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"

namespace orvane::desktop_app {
namespace {

using testing::AppHome;
using testing::managed_titled;
using testing::act_until;
using testing::wait_for;
using namespace std::chrono_literals;

// The release program on the accessibility desktop and its session bus, with the private
// sound server.
AppHome::Running start_release(const AppHome& home, const test_support::AtspiDesktop& desktop,
                               const test_support::PulseServer& pulse) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return home.start(PELLUM_APP_BINARY, {"pellum-app"},
                    {{"DISPLAY", desktop.display()},
                     {"DBUS_SESSION_BUS_ADDRESS", bus != nullptr ? std::optional<std::string>(bus) : std::nullopt},
                     {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                     {"PULSE_SERVER", pulse.server()}});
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
  auto app = start_release(home, desktop, pulse);
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard keys(desktop.display());
  testing::Bus bus(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(bus.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); }, 90s)) << "no tray item";
  const auto tray_click = [&](const std::string& label) { testing::click_labelled(bus, *owner, label); };

  const std::string libreta = "Pellum · Note";
  const std::string console = "Pellum Console";
  // The "Pellum is recording" notice, a window on a desktop without a notification
  // service, comes up beside the libreta, and never takes the keyboard.
  const std::string notice = "Recording";
  bool notice_took_the_keyboard = false;
  ASSERT_TRUE(act_until([&] { tray_click("Start Recording"); },
                        [&] {
                          notice_took_the_keyboard = notice_took_the_keyboard || active_is(wm, notice);
                          return managed_titled(wm, libreta) && managed_titled(wm, notice);
                        }))
      << "the tray's Start Recording opened no libreta and notice";
  for (const auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
    notice_took_the_keyboard = notice_took_the_keyboard || active_is(wm, notice);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(notice_took_the_keyboard) << "the recording notice took the keyboard";
  ASSERT_TRUE(act_until([&] { tray_click("Open Console"); }, [&] { return managed_titled(wm, console).has_value(); }))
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
    ASSERT_TRUE(act_until(
        [&] {
          if (const auto window = managed_titled(wm, c.in_front)) wm.activate(*window);
        },
        [&] { return active_is(wm, c.in_front); }));
    tray_click("Add Note");
    EXPECT_TRUE(wait_for(
        [&] { return active_is(wm, c.note_window) && testing::focused_field_in(app.pid, c.note_window); }, 90s))
        << "the active window is " << (wm.active_window() ? testing::title_of(wm, *wm.active_window()) : "none")
        << " and no field of " << c.note_window << " has the keyboard";
    for (const char ch : c.typed) keys.chord({static_cast<std::uint32_t>(ch)});
    std::optional<testing::FocusedField> field;
    EXPECT_TRUE(wait_for(
        [&] { return (field = testing::focused_field_in(app.pid, c.note_window)) && field->text == c.typed; }, 90s))
        << "the keys typed made \"" << (field ? field->text : "") << "\" in " << c.note_window;
    // The note window goes with Escape, its words unsent.
    if (c.note_window != c.in_front) keys.chord({0xff1b});
  }
}

// Every road that brings up a floating note window from outside the main window (the
// tray's Add Note…, into the note window or the libreta in front, a click on the pill
// the libreta folded into, the popover's New note key, Ctrl+N, while a recording runs or
// not) brings it up alone with the keyboard in its field, where it stays once a new
// note's own Record starts a recording; once it goes, the keyboard is back with the
// program the user was in, and the main window the user closed stays closed.
TEST(AddNoteProgram, TheNoteWindowGivesTheKeyboardBackToTheProgramInFront) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  test_support::WindowManager wm(desktop.display());
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  test_support::TextApp editor{ATSPI_TEXT_APP};
  AppHome home;
  home.use_cores(1);
  // A new note records only when its Record is pressed, as in a new home.
  ASSERT_TRUE(home.use_test_transcription(
      "[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n[ui]\nnew_note_records = false\n"));
  auto app = start_release(home, desktop, pulse);
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard keys(desktop.display());
  testing::Bus bus(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(bus.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); }, 90s)) << "no tray item";
  const auto tray_click = [&](const std::string& label) { testing::click_labelled(bus, *owner, label); };
  const auto main_shown = [&] { return wm.shown_window_of(app.pid, 1040, 780).has_value(); };
  ASSERT_TRUE(wait_for(main_shown, 90s));
  // The main window closed with its frame's close button, as the user does.
  const auto close_main = [&] {
    return act_until(
        [&] {
          if (const auto main = wm.shown_window_of(app.pid, 1040, 780)) wm.close(*main);
        },
        [&] { return !main_shown(); });
  };
  ASSERT_TRUE(close_main()) << "the main window did not close";

  const std::string libreta = "Pellum · Note";
  const std::string note_window = "Add Note";
  const auto of_pid = [&](int pid, const std::string& title) -> std::optional<xcb_window_t> {
    for (const xcb_window_t window : wm.managed_windows())
      if (wm.pid_of(window) == pid && testing::title_of(wm, window) == title) return window;
    return std::nullopt;
  };
  // The popover, opened from the tray, takes the keyboard; its New note key is pressed
  // until the libreta comes up, as the popover's page listens only once it has loaded.
  const auto popover_new_note = [&] {
    act_until(
        [&] {
          std::optional<xcb_window_t> popover = wm.shown_window_of(app.pid, 340, 600);
          if (!popover) tray_click("Open Popover");
          const auto active = [&] {
            return (popover = wm.shown_window_of(app.pid, 340, 600)) && wm.active_window() == popover;
          };
          if (wait_for(active)) keys.chord({0xffe3, 'n'});
        },
        [&] { return managed_titled(wm, libreta).has_value(); });
  };
  // The pill stands for the libreta folded into it: a click on its capsule brings it
  // back. The pointer left over it opens its transcript panel, so it comes from away,
  // once the panel has closed.
  const auto pill_click = [&] {
    std::optional<std::pair<int, int>> size;
    EXPECT_TRUE(act_until(
        [&] {
          testing::move_pointer(wm, 0, wm.screen()->height_in_pixels - 1);
          std::optional<xcb_window_t> pill;
          if (wait_for([&] {
                size = (pill = managed_titled(wm, "Pellum · Recording")) ? testing::size_of(wm, *pill) : std::nullopt;
                return size && size->second < 100;
              }))
            testing::click_middle(wm, *pill);
        },
        [&] { return managed_titled(wm, libreta).has_value(); }))
        << "no click on the pill brought " << libreta << " back; the pill is "
        << (size ? fmt::format("{} x {}", size->first, size->second) : std::string("not there"));
  };
  // The user clicks the libreta (brought back from the pill if it was folded), then
  // picks the tray's Add Note….
  const auto add_note_over_libreta = [&] {
    pill_click();
    ASSERT_TRUE(act_until(
        [&] {
          if (const auto window = managed_titled(wm, libreta)) wm.activate(*window);
        },
        [&] { return active_is(wm, libreta); }));
    tray_click("Add Note");
  };

  // A dialog of another toolkit that takes the keyboard: Return answers it with its
  // default button, which ends it with that button's status.
  test_support::LineProgram dialog({"/usr/bin/xmessage", "-display", desktop.display(), "-xrm", "*input: true",
                                    "-buttons", "okay:7", "-default", "okay", "Save changes?"});
  struct Program {
    std::string name;
    std::function<std::optional<xcb_window_t>()> window;
    std::function<void()> press;  // the key the user types next
    std::function<bool()> landed;  // waits a while for it to arrive
  };
  const auto dialog_window = [&]() -> std::optional<xcb_window_t> {
    for (const xcb_window_t window : wm.managed_windows())
      if (testing::title_of(wm, window).empty() || testing::title_of(wm, window) == "xmessage") {
        if (wm.pid_of(window) != app.pid && wm.pid_of(window) != editor.pid()) return window;
      }
    return std::nullopt;
  };
  // The dialog maps, and takes the keyboard as a new window does, before the cases start.
  ASSERT_TRUE(wait_for([&] { return dialog_window() && wm.active_window() == dialog_window(); }, 60s))
      << "the dialog did not come up";
  const Program text_editor{"a text editor", [&] { return of_pid(editor.pid(), "Fixture notes"); },
                            [&] { keys.chord({'z'}); },
                            [&] { return wait_for([&] { return editor.text_of("entry").ends_with("z"); }); }};
  const Program a_dialog{"a dialog", dialog_window, [&] { keys.chord({0xff0d}); },
                         [&] { return dialog.finish(60s).status == 7; }};

  struct Case {
    std::string road;
    bool recording;  // taken while a recording runs
    const Program& program;  // the program the user works in
    std::string window;  // the window the road brings up
    std::function<void()> take;
    std::vector<std::uint32_t> close;  // the keys that send it away: saved, or folded
    std::string typed;
    bool records = false;  // the note's own Record, reached from the keyboard, starts a recording first
  };
  const std::vector<std::uint32_t> save = {0xffe3, 0xff0d}, escape = {0xff1b};
  const Case cases[] = {
      {"the popover's New note", false, text_editor, libreta, popover_new_note, escape, "call the bank"},
      {"the popover's New note and its Record", false, text_editor, libreta, popover_new_note, escape,
       "the venue is booked", true},
      {"the tray's Add Note…", true, text_editor, note_window, [&] { tray_click("Add Note"); }, save, "ship on friday"},
      {"the tray's Add Note…", true, a_dialog, note_window, [&] { tray_click("Add Note"); }, save, "ship on friday"},
      {"the tray's Add Note… over the libreta", true, text_editor, libreta, add_note_over_libreta, escape,
       "ana owns pricing"},
      {"a click on the pill", true, text_editor, libreta, pill_click, escape, "ben owns the budget"},
      {"the popover's New note", true, text_editor, libreta, popover_new_note, escape, "ask about the venue"},
  };
  bool recording = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road + (c.recording ? " while recording" : "") + ", with " + c.program.name + " in front");
    if (c.recording && !recording) {
      // The tray's Start Recording shows the main window, whose page starts it; the user
      // closes it again.
      ASSERT_TRUE(act_until([&] { tray_click("Start Recording"); },
                            [&] { return managed_titled(wm, libreta).has_value(); }))
          << "the tray's Start Recording opened no libreta";
      ASSERT_TRUE(close_main()) << "the main window did not close";
      recording = true;
    }
    std::optional<xcb_window_t> front;
    ASSERT_TRUE(wait_for([&] { return (front = c.program.window()).has_value(); }, 60s))
        << "no window of " << c.program.name;
    ASSERT_TRUE(act_until([&] { wm.activate(*front); }, [&] { return wm.active_window() == front; }));
    bool main_came_back = false;
    const auto watch = [&] { main_came_back = main_came_back || main_shown(); };
    c.take();
    std::optional<testing::FocusedField> field;
    EXPECT_TRUE(wait_for(
        [&] {
          watch();
          return active_is(wm, c.window) && (field = testing::focused_field_in(app.pid, c.window));
        },
        90s))
        << c.window << " did not come up with the keyboard in a field; the keyboard is in \""
        << (wm.active_window() ? testing::title_of(wm, *wm.active_window()) : "none") << "\"";
    if (c.records) {
      // The user tabs to Record and presses it with Space: the button goes as the
      // recording starts, and the keyboard must stay in the note.
      ASSERT_TRUE(wait_for([&] { return testing::focus_named_in(app.pid, c.window, "Record"); }, 90s))
          << testing::words_in(app.pid, c.window);
      keys.chord({' '});
      ASSERT_TRUE(wait_for(
          [&] {
            watch();
            const auto stop = testing::entry_labelled(bus.menu_of(*owner), "Stop Recording");
            return stop && stop->enabled;
          },
          60s))
          << "the note's Record started no recording";
      recording = true;
    }
    for (const char ch : c.typed) keys.chord({static_cast<std::uint32_t>(ch)});
    EXPECT_TRUE(wait_for(
        [&] {
          watch();
          return (field = testing::focused_field_in(app.pid, c.window)) && field->text.ends_with(c.typed);
        },
        90s))
        << "the keys typed made \"" << (field ? field->text : "") << "\" in " << c.window;
    keys.chord(c.close);
    EXPECT_TRUE(wait_for(
        [&] {
          watch();
          return !managed_titled(wm, c.window).has_value();
        },
        90s))
        << c.window << " did not go";
    EXPECT_TRUE(wait_for(
        [&] {
          watch();
          return wm.active_window() == front;
        },
        60s))
        << "the keyboard went to \"" << (wm.active_window() ? testing::title_of(wm, *wm.active_window()) : "none")
        << "\" of process " << (wm.active_window() ? wm.pid_of(*wm.active_window()) : 0);
    EXPECT_FALSE(main_came_back) << "the closed main window was mapped again";
    c.program.press();
    EXPECT_TRUE(c.program.landed()) << "the next key did not reach " << c.program.name;
  }
  EXPECT_NE(testing::slurp(home.data() / "current-notes.md").find("ship on friday"), std::string::npos);
}

}  // namespace
}  // namespace orvane::desktop_app
