// The installed `pellum-app` under openbox, with the console open and minimised and a
// meeting with a call link under way, as a new user has it: each road that asks the
// pages for a recording (the tray's Start Recording clicked over dbusmenu, the menu
// bar's copy of it pressed over the accessibility bus) starts one recording, with no
// second start refused, and the main window shows no refusal once it has stopped.
// Under Xvfb with a session bus, AT-SPI and a private sound server.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "installed_tree.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/desktop_tray/app_menu.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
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

// The program's starts so far, as its step log has them: the requests, and those refused.
struct Starts {
  int requested = 0;
  int refused = 0;
};
Starts starts_logged(const AppHome& home) {
  Starts starts;
  std::ifstream log(home.data() / "logs" / "orvane.log");
  for (std::string line; std::getline(log, line);) {
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_object() || entry.value("step", "") != "desktop_recording_start") continue;
    if (entry.value("level", "") == "error") ++starts.refused;
    else if (entry.contains("extra") && entry["extra"].value("action", "") == "requested") ++starts.requested;
  }
  return starts;
}

TEST(StartRequestProgram, EachRoadToTheMainWindowStartsOneRecordingAndLeavesNoRefusalBehind) {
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
                               {"start", timefmt::rfc3339_local(now - 10min)},
                               {"end", timefmt::rfc3339_local(now + 50min)},
                               {"url", "https://meet.google.com/abc-defg-hij"},
                               {"attendees", {"Ana", "Ben"}}};
  const fs::path program = home.program_with_calendar_event(tree.app.c_str(), meeting);
  ASSERT_FALSE(program.empty());
  // The quit waits for the recordings' transcription, which nothing here reads: a model
  // whose noise ends quickly keeps that wait short.
  ASSERT_TRUE(home.use_test_transcription(
      "[consent]\nmode = \"remind\"\n[live_transcript]\nrecording_sidecar = false\n"
      "[calendar]\nenabled = true\nprovider = \"macos\"\nsources = [\"macos\"]\n",
      0, 64));
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  auto app = home.start(program.c_str(), {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", std::string(address)},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  testing::Bus bus(address);
  ASSERT_TRUE(bus.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); }, 90s)) << "no tray item";
  const auto tray_entry = [&](const std::string& label) { return testing::entry_labelled(bus.menu_of(*owner), label); };
  const auto tray_click = [&](const std::string& label) {
    const auto entry = tray_entry(label);
    if (entry && entry->enabled) bus.click(*owner, entry->id);
  };
  const auto recording = [&] {
    const auto stop = tray_entry("Stop Recording");
    return stop && stop->enabled;
  };
  const auto idle = [&] {
    const auto start = tray_entry("Start Recording");
    return start && start->enabled && !recording();
  };

  // The console open, then minimised; the calendar read.
  const std::string console = "Pellum Console";
  ASSERT_TRUE(testing::act_until([&] { tray_click("Open Console"); },
                                 [&] { return managed_titled(wm, console).has_value(); }))
      << "the tray's Open Console opened no console";
  const xcb_window_t console_window = *managed_titled(wm, console);
  ASSERT_TRUE(wait_for([&] {
    wm.minimize(console_window);
    return !wm.shown(console_window);
  }));
  ASSERT_TRUE(wait_for([&] {
    for (const auto& entry : bus.entries_of(*owner))
      if (entry.label.starts_with("Design review")) return true;
    return false;
  })) << "the calendar was never read";

  // Each road that asks the pages: the tray's entry, and the menu bar's copy of it.
  const std::string menu_bar_item = fmt::format("{}record", desktop_tray::main::tray_entry_prefix);
  const struct Road {
    std::string name;
    std::function<void()> press;
  } roads[] = {
      {"the tray's Start Recording", [&] { tray_click("Start Recording"); }},
      {"the menu bar's File › Start Recording", [&] { testing::press_accessible_id(app.pid, menu_bar_item); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    ASSERT_TRUE(wait_for(idle, 90s));
    const Starts before = starts_logged(home);
    // Pressed again only while no page heard it (a press before the pages loaded).
    ASSERT_TRUE(testing::act_until(
        [&] {
          if (starts_logged(home).requested == before.requested) road.press();
        },
        recording))
        << "no recording started";
    // A second start follows the first within milliseconds, long before the tray shows it.
    const Starts after = starts_logged(home);
    EXPECT_EQ(after.requested - before.requested, 1);
    EXPECT_EQ(after.refused, before.refused) << "a second start was refused";
    testing::stop_from_tray(bus, *owner);
    ASSERT_TRUE(wait_for(idle, 90s)) << "the recording did not stop";
    // Nothing records: after its next status reads, the main window says nothing of a
    // recording under way.
    std::this_thread::sleep_for(3s);
    // The notice's words are the main region's: the notice is no node of its own.
    const std::string notice = testing::words_of_id(app.pid, "main");
    EXPECT_EQ(notice.find("already recording"), std::string::npos) << notice;
  }
}

}  // namespace
}  // namespace orvane::desktop_app
