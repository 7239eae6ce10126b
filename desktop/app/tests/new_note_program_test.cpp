// The release `pellum-app`'s New note, pressed as a user presses it in a fresh home with
// a microphone: the note opens blank and nothing records until its Record is pressed.
// The keys are typed over XTest, the note pad is read and pressed as an assistive
// technology does, and whether a recording runs is read off the tray's menu over D-Bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppHome;
using testing::wait_for;

constexpr std::uint32_t control_key = 0xffe3;

bool has_markdown(const fs::path& folder) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".md") return true;
  return false;
}

TEST(NewNoteProgram, ANewNoteRecordsOnlyOnceTheUserPressesRecord) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  AppHome home;  // no settings file: the program's first run
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", std::string(bus)},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  testing::Bus tray(bus);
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
  ASSERT_TRUE(wait_for(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
        x.chord({control_key, 'n'});
        return wait_for([&] { return (pad = testing::window_sized(x, 360, 440)).has_value(); }, 5s);
      },
      90s));
  // The note is written and offers its Record; no recording runs meanwhile.
  std::string words;
  const bool offered = wait_for(
      [&] {
        words = testing::accessible_words(app.pid);
        return has_markdown(home.data() / "meetings") && words.find("\nRecord\n") != std::string::npos;
      },
      60s);
  EXPECT_TRUE(offered) << words;
  EXPECT_FALSE(recording()) << "the new note started recording by itself";

  // Record pressed: now it records.
  ASSERT_TRUE(wait_for([&] { return testing::press_accessible_named(app.pid, "Record"); }, 30s));
  EXPECT_TRUE(wait_for(recording, 60s)) << testing::accessible_words(app.pid);
}

}  // namespace
}  // namespace orvane::desktop_app
