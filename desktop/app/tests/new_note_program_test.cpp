// The release `pellum-app`'s New note, pressed as a user presses it in a fresh home with
// a microphone: the note opens blank and nothing records until its Record is pressed.
// The keys are typed over XTest, the note pad is read and pressed as an assistive
// technology does, and whether a recording runs is read off the tray's menu over D-Bus.
// Its Record pressed from the keyboard under a window manager leaves the keyboard in the
// note: the lines typed next land in its editor. And the tray's Add Note… during a
// recording, with another application in front: the small note window comes up and the
// note typed into it lands in the recording.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "atspi_window.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppHome;
using testing::act_until;
using testing::wait_for;

constexpr std::uint32_t control_key = 0xffe3, return_key = 0xff0d;

bool has_markdown(const fs::path& folder) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".md") return true;
  return false;
}

// The release program on the accessibility desktop and its session bus, with the private
// sound server.
AppHome::Running start_release(const AppHome& home, const test_support::AtspiDesktop& desktop,
                               const test_support::PulseServer& pulse) {
  return home.start(PELLUM_APP_BINARY, {"pellum-app"},
                    {{"DISPLAY", desktop.display()},
                     {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                     {"PULSE_SERVER", pulse.server()}});
}

TEST(NewNoteProgram, ANewNoteRecordsOnlyOnceTheUserPressesRecord) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;  // no settings file: the program's first run
  auto app = start_release(home, desktop, pulse);
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  testing::Bus tray(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(tray.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = tray.tray_owner(app.pid)).has_value(); }, 90s));
  const auto recording = [&] {
    const auto stop = testing::entry_labelled(tray.menu_of(*owner), "Stop Recording");
    return stop && stop->enabled;
  };
  test_support::XcbKeyboard x(desktop.display());
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(wait_for([&] { return (main = testing::window_sized(x, 1040, 780)).has_value(); }, 90s));

  // The welcome put off, then Ctrl+N over the main window until the note pad is there.
  std::optional<xcb_window_t> pad;
  ASSERT_TRUE(act_until(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
        x.chord({control_key, 'n'});
      },
      [&] { return (pad = testing::window_sized(x, 360, 440)).has_value(); }));
  // The note is written and offers its Record; no recording runs meanwhile.
  std::string words;
  const bool offered = wait_for(
      [&] {
        words = testing::accessible_words(app.pid);
        return has_markdown(home.data() / "meetings") && words.find("\nRecord\n") != std::string::npos;
      },
      90s);
  EXPECT_TRUE(offered) << words;
  EXPECT_FALSE(recording()) << "the new note started recording by itself";

  // Record pressed: now it records.
  ASSERT_TRUE(wait_for([&] { return testing::press_accessible_named(app.pid, "Record"); }, 90s));
  EXPECT_TRUE(wait_for(recording, 90s)) << testing::accessible_words(app.pid);
}

// The Record the user reaches with Tab and presses with Space goes as the recording
// starts: the keyboard comes back to the note's editor, not to the page.
TEST(NewNoteProgram, ItsRecordLeavesTheKeyboardInTheNote) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  test_support::WindowManager wm(desktop.display());
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;  // no settings file: a new note waits for its Record
  auto app = start_release(home, desktop, pulse);
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  testing::Bus tray(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(tray.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = tray.tray_owner(app.pid)).has_value(); }, 90s));
  const auto recording = [&] {
    const auto stop = testing::entry_labelled(tray.menu_of(*owner), "Stop Recording");
    return stop && stop->enabled;
  };
  test_support::XcbKeyboard x(desktop.display());
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(wait_for([&] { return (main = wm.shown_window_of(app.pid, 1040, 780)).has_value(); }, 90s));
  const std::string pad = "Pellum · Note";
  const std::string editor = "Write what matters. Pellum writes the rest.";
  ASSERT_TRUE(act_until(
      [&] {
        (void)testing::press_named_in(app.pid, "Pellum", "Later");
        wm.activate(*main);
        x.chord({control_key, 'n'});
      },
      [&] { return wm.shown_window_of(app.pid, 360, 440).has_value(); }));
  ASSERT_TRUE(wait_for([&] { return testing::focus_named_in(app.pid, pad, "Record"); }))
      << testing::words_in(app.pid, pad);
  x.chord({' '});
  ASSERT_TRUE(wait_for(recording)) << testing::words_in(app.pid, pad);
  for (const char c : std::string("first line")) x.chord({static_cast<std::uint32_t>(c)});
  std::optional<testing::FocusedField> field;
  EXPECT_TRUE(wait_for(
      [&] { return (field = testing::focused_field_in(app.pid, pad)) && field->name == editor && field->text == "first line"; },
      90s))
      << "the keys typed went to \"" << (field ? field->name : "no field") << "\", which holds \""
      << (field ? field->text : "") << "\"";
}

TEST(NoteWindowProgram, AddNoteDuringARecordingTakesTheNoteWithoutLeavingTheApplicationInFront) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  test_support::TextApp editor{ATSPI_TEXT_APP};
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription("[consent]\nmode = \"off\"\n"));
  auto app = start_release(home, desktop, pulse);
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  testing::Bus tray(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(tray.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = tray.tray_owner(app.pid)).has_value(); }, 90s));
  const auto entry = [&](const std::string& label) { return testing::entry_labelled(tray.menu_of(*owner), label); };
  const auto recording = [&] {
    const auto stop = entry("Stop Recording");
    return stop && stop->enabled;
  };
  // The main window's page starts the recording the tray asks for; asked again until
  // the page was there to hear it.
  ASSERT_TRUE(act_until(
      [&] {
        if (const auto record = entry("Start Recording"); record && record->enabled) tray.click(*owner, record->id);
      },
      recording));

  // The editor in front, then Add Note… from the tray.
  editor.must("focus entry");
  test_support::XcbKeyboard x(desktop.display());
  std::optional<xcb_window_t> note;
  ASSERT_TRUE(act_until(
      [&] {
        if (const auto add = entry("Add Note…"); add && add->enabled) tray.click(*owner, add->id);
      },
      [&] { return (note = testing::window_sized(x, 420, 260)).has_value(); }))
      << "Add Note… opened no note window";

  // Typed into the window's text area once its page has focused it, saved with
  // Ctrl+Return.
  const fs::path notes = home.data() / "current-notes.md";
  ASSERT_TRUE(wait_for(
      [&] {
        xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *note, XCB_CURRENT_TIME);
        x.sync();
        return testing::editable_focused_in(app.pid, "Add Note");
      },
      90s))
      << testing::words_in(app.pid, "Add Note");
  for (const char c : std::string("ship on friday")) x.chord({static_cast<std::uint32_t>(c)});
  x.chord({control_key, return_key});
  const bool saved =
      wait_for([&] { return testing::slurp(notes).find("ship on friday") != std::string::npos; });
  EXPECT_TRUE(saved) << "notes: " << testing::slurp(notes);
  // A saved note closes its window.
  EXPECT_TRUE(wait_for([&] { return !testing::window_sized(x, 420, 260).has_value(); }));
  EXPECT_TRUE(recording());
}

}  // namespace
}  // namespace orvane::desktop_app
