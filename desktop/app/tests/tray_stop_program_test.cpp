// The real `pellum-app-dev`, driven as a user drives it: a live transcript or a dictation
// started by its key (pressed through XTest by another client of the private X server),
// then the tray's Stop entry clicked over dbusmenu, as a tray host sends the click. The
// entry names what runs, and the click ends it: the entry goes back to its idle text and
// is disabled again. Under Xvfb with a session bus and a private sound server.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <thread>

#include "app_home.hpp"
#include "tray_bus.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app::tray_stop {
namespace {

using namespace std::chrono_literals;
using testing::AppHome;
using testing::Bus;
using testing::entry_labelled;
using testing::Shown;
using testing::wait_for;

// The keysyms of the keys pressed.
constexpr std::uint32_t control_key = 0xffe3, shift_key = 0xffe1, alt_key = 0xffe9, space_key = 0x20;

// One case: the settings that give the key, the key, and the Stop entry's text while
// its session runs.
struct Case {
  const char* name;
  std::string settings;
  std::vector<std::uint32_t> keys;
  std::string stop_text;
};

// The tray's Stop entry, whatever it says now.
std::optional<Shown> stop_entry(const Bus& bus, const std::string& owner) {
  for (const auto& entry : bus.menu_of(owner))
    if (entry.label.starts_with("Stop") || entry.label.starts_with("Stopping")) return entry;
  return std::nullopt;
}

void stop_from_the_tray(const Case& c) {
  SCOPED_TRACE(c.name);
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription(c.settings));
  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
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
  const auto idle = stop_entry(bus, *owner);
  ASSERT_TRUE(idle.has_value());
  EXPECT_EQ(idle->label, "Stop Recording");
  EXPECT_FALSE(idle->enabled);

  // A press before the key was grabbed at start reaches nobody: pressed again until the
  // tray says the session runs.
  const auto running = [&] {
    const auto stop = stop_entry(bus, *owner);
    return stop && stop->enabled && stop->label == c.stop_text;
  };
  // The key is a switch: pressed again only after a patience that grows, never over a
  // start a busy machine is still making.
  const bool started = testing::act_until([&] { keyboard.chord(c.keys); }, running);
  std::string err;
  if (!started) {
    ::kill(app.pid, SIGTERM);
    err = app.finish().err;
  }
  ASSERT_TRUE(started) << "the key never started the session\n" << err;
  // Still running a moment later: what ends it next is the click, not the session itself.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(running()) << "the session ended before the tray's Stop was clicked";

  // The menu is rebuilt as the session's state changes, and a rebuilt menu's entries
  // have new ids over D-Bus: a click on an id read just before a rebuild reaches nothing,
  // so the entry is read and clicked again until the session ends, as a user would.
  const auto ended = [&] {
    const auto stop = stop_entry(bus, *owner);
    return stop && stop->label == "Stop Recording" && !stop->enabled;
  };
  const bool stopped = testing::act_until(
      [&] {
        if (const auto stop = stop_entry(bus, *owner); stop && stop->enabled) bus.click(*owner, stop->id);
      },
      ended);
  EXPECT_TRUE(stopped) << "the tray's Stop did not end the session";

  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.code(), 0) << outcome.err;
  EXPECT_EQ(outcome.err.find("is not set"), std::string::npos) << outcome.err;
}

TEST(TrayStopProgram, TheTraysStopEndsALiveTranscript) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  stop_from_the_tray({"live transcript", "[live_transcript]\nshortcut_enabled = true\nshortcut = \"CmdOrCtrl+Shift+L\"\n",
                      {control_key, shift_key, 'l'}, "Stop Live Transcript"});
}

// In toggle mode a press locks the dictation on, and a long pause setting keeps it
// listening in silence until the tray stops it.
TEST(TrayStopProgram, TheTraysStopEndsADictation) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  stop_from_the_tray({"dictation",
                      "[dictation]\nmodel = \"test\"\nsilence_timeout_ms = 60000\ndestination = \"clipboard\"\n"
                      "shortcut_enabled = true\nshortcut = \"CmdOrCtrl+Alt+Space\"\nactivation_mode = \"toggle\"\n",
                      {control_key, alt_key, space_key}, "Stop Dictation"});
}

}  // namespace
}  // namespace orvane::desktop_app::tray_stop
