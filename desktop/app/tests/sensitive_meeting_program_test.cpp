// The installed `pellum-app` under openbox, driven as a user drives it, during a
// sensitive meeting started from its tray: every control that starts a meeting recording
// (the tray's Start Recording and a listed meeting's own, over dbusmenu; the main
// window's Record of the meeting up next and its notes view's Record this meeting, the
// console's first recording and a detected call's Record, over the accessibility bus) is
// off, starts nothing when pressed, and no window says another feature holds the
// microphone; once the meeting is stopped from the tray every one is on again, and the
// notes view's Record this meeting records. Under Xvfb with a session bus, AT-SPI and a
// private sound server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "atspi_window.hpp"
#include "installed_tree.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/line_program.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
namespace timefmt = base::timefmt;
using namespace std::chrono_literals;
using testing::AppHome;
using testing::managed_titled;
using testing::wait_for;

TEST(SensitiveMeetingProgram, EveryRecordingStartIsOffWhileOneRunsAndOnAgainOnceItEnded) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  test_support::WindowManager wm(desktop.display());
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  home.use_cores(1);
  std::string why;
  const auto tree = testing::installed_tree(home, home.root() / "prefix", why);
  ASSERT_FALSE(tree.app.empty()) << why;
  const auto now = timefmt::Clock::now();
  const nlohmann::json meeting{{"id", "evt-review"},
                               {"title", "Design review"},
                               {"start", timefmt::rfc3339_local(now + 20min)},
                               {"end", timefmt::rfc3339_local(now + 50min)}};
  const fs::path program = home.program_with_calendar_event(tree.app.c_str(), meeting);
  ASSERT_FALSE(program.empty());
  ASSERT_TRUE(home.use_test_transcription(
      "[live_transcript]\nrecording_sidecar = false\n"
      "[calendar]\nenabled = true\nprovider = \"macos\"\nsources = [\"macos\"]\n",
      0, 64));
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  auto app = home.start(program.c_str(), {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", std::string(address)},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()},
                         {"PELLUM_CALL_DETECTION_FIRST_PASS_MS", "0"}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  testing::Bus bus(address);
  ASSERT_TRUE(bus.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); })) << "no tray item";
  const auto tray_entry = [&](const std::string& label) { return testing::entry_labelled(bus.menu_of(*owner), label); };
  const auto tray_click = [&](const std::string& label) {
    const auto entry = tray_entry(label);
    if (entry && entry->enabled) bus.click(*owner, entry->id);
  };
  const auto recording = [&] {
    const auto stop = tray_entry("Stop Recording");
    return (stop && stop->enabled) || fs::exists(home.data() / "recording.pid");
  };
  const auto sensitive = [&] { return tray_entry("Stop Sensitive Meeting").has_value(); };
  ASSERT_TRUE(testing::act_until([&] { tray_click("Sensitive Meeting"); }, sensitive))
      << "the tray's Sensitive Meeting started none";
  const auto meeting_entry = [&]() -> std::optional<testing::Nested> {
    const auto entries = bus.entries_of(*owner);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].depth != 1 || !entries[i].label.starts_with("Design review")) continue;
      for (std::size_t j = i + 1; j < entries.size() && entries[j].depth > 1; ++j)
        if (entries[j].label == "Start Recording") return entries[j];
    }
    return std::nullopt;
  };
  ASSERT_TRUE(wait_for([&] { return meeting_entry().has_value(); })) << "the calendar was never read";

  const std::string main = "Pellum", console = "Pellum Console", call = "Pellum · Record this call?";
  std::unique_ptr<test_support::LineProgram> zoom;
  // Each road: how its control is brought on screen, and whether it can be pressed (none
  // while it is not there yet).
  const struct Road {
    std::string name;
    std::function<void()> bring;
    std::function<std::optional<bool>()> enabled;
    std::function<void()> press;
  } roads[] = {
      {"the tray's Start Recording", [] {},
       [&]() -> std::optional<bool> {
         const auto entry = tray_entry("Start Recording");
         return entry ? std::optional(entry->enabled) : std::nullopt;
       },
       [&] {
         if (const auto entry = tray_entry("Start Recording")) bus.click(*owner, entry->id);
       }},
      {"a listed meeting's Start Recording in the tray", [] {},
       [&]() -> std::optional<bool> {
         const auto entry = meeting_entry();
         return entry ? std::optional(entry->enabled) : std::nullopt;
       },
       [&] {
         if (const auto entry = meeting_entry()) bus.click(*owner, entry->id);
       }},
      {"the main window's Record of the meeting up next",
       [&] {
         if (!managed_titled(wm, main)) tray_click("Open Pellum");
         testing::press_in_window(app.pid, main, "Later");
       },
       [&] { return testing::enabled_id(app.pid, "today-primary"); },
       [&] { testing::press_id(app.pid, "today-primary"); }},
      {"the notes view's Record this meeting", [&] { testing::press_in_window(app.pid, main, "Open notes"); },
       [&] { return testing::enabled_in_window(app.pid, main, "Record this meeting"); },
       [&] { testing::press_in_window(app.pid, main, "Record this meeting"); }},
      {"the console's first recording",
       [&] {
         if (!managed_titled(wm, console)) tray_click("Open Console");
         testing::press_in_window(app.pid, console, "Not now");
       },
       [&] { return testing::enabled_in_window(app.pid, console, "Record a 10-second test"); },
       [&] { testing::press_in_window(app.pid, console, "Record a 10-second test"); }},
      {"a detected call's Record",
       [&] {
         if (zoom) return;
         zoom = std::make_unique<test_support::LineProgram>(std::vector<std::string>{FAKE_CALL_APP});
         (void)zoom->next_line();
       },
       [&] { return testing::enabled_in_window(app.pid, call, "Record"); },
       [&] { testing::press_in_window(app.pid, call, "Record"); }},
  };
  const auto said_busy = [&] {
    return testing::accessible_words(app.pid).find("Another Pellum feature is using the microphone") != std::string::npos;
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    std::optional<bool> enabled;
    ASSERT_TRUE(testing::act_until(road.bring, [&] { return (enabled = road.enabled()).has_value(); }))
        << "never shown; the program read:\n" << testing::accessible_words(app.pid);
    EXPECT_EQ(enabled, false) << "on while a sensitive meeting runs";
    road.press();
    EXPECT_FALSE(wait_for(recording, 3s)) << "pressed, it recorded beside the sensitive meeting";
    EXPECT_FALSE(said_busy()) << testing::accessible_words(app.pid);
    EXPECT_TRUE(sensitive());
  }

  // Stopped from the tray: every road is on again (the main window's card once Today is
  // shown again), and the notes view's Record this meeting records. The console's first
  // recording is gone by then: the meeting saved is the library's first.
  ASSERT_TRUE(testing::act_until([&] { tray_click("Stop Sensitive Meeting"); }, [&] { return !sensitive(); }))
      << "the tray's Stop Sensitive Meeting did not end it";
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    if (road.name == "the main window's Record of the meeting up next" || road.name == "the console's first recording")
      continue;
    EXPECT_TRUE(wait_for([&] { return road.enabled() == true; })) << "still off after the sensitive meeting ended";
  }
  const Road& card = roads[2];
  EXPECT_TRUE(testing::act_until([&] { testing::press_id(app.pid, "today-notes-back"); },
                                 [&] { return card.enabled() == true; }))
      << "the card's Record still off after the sensitive meeting ended";
  testing::press_in_window(app.pid, main, "Open notes");
  EXPECT_TRUE(testing::act_until([&] { testing::press_in_window(app.pid, main, "Record this meeting"); }, recording))
      << "Record this meeting recorded nothing once the sensitive meeting ended";
  testing::stop_from_tray(bus, *owner);
}

}  // namespace
}  // namespace orvane::desktop_app
