// The installed `pellum-app` under openbox with `[consent] mode = "require"`, driven as a
// user drives it: every road that starts a meeting recording (the tray's Start Recording
// and a listed meeting's own, clicked over dbusmenu; the menu bar's copy of it, the main
// window's Record of the meeting up next, the console's first recording and a detected
// call's Record, pressed over the accessibility bus) first shows the disclosure and
// records nothing;
// the window that asks records once "I'll make sure, start recording" is pressed there.
// Under Xvfb with a session bus, AT-SPI and a private sound server.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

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
#include "orvane/desktop_tray/app_menu.hpp"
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

constexpr std::string_view disclosure = "Heads up: Pellum is recording this call for my notes.";

TEST(ConsentProgram, EveryRoadToAMeetingRecordingAsksForTheDisclosureFirst) {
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
  // The quit waits for the recordings' transcription, which nothing here reads: a model
  // whose noise ends quickly keeps that wait short.
  ASSERT_TRUE(home.use_test_transcription(
      fmt::format("[consent]\nmode = \"require\"\ndisclosure_script = \"{}\"\n"
                  "[live_transcript]\nrecording_sidecar = false\n"
                  "[calendar]\nenabled = true\nprovider = \"macos\"\nsources = [\"macos\"]\n",
                  disclosure),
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
    return stop && stop->enabled;
  };
  const auto idle = [&] {
    const auto start = tray_entry("Start Recording");
    return start && start->enabled && !recording();
  };
  // The meeting's own Start Recording in its submenu.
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
  const std::string console = "Pellum Console";
  ASSERT_TRUE(testing::act_until([&] { tray_click("Open Console"); },
                                 [&] { return managed_titled(wm, console).has_value(); }))
      << "the tray's Open Console opened no console";

  // Where each page asks: what shows its disclosure, and the button that confirms.
  struct Asker {
    std::string disclosure;
    std::string confirm;
  };
  const Asker main_window{"capture-consent-disclosure", "capture-consent-confirm"};
  const Asker console_page{"consent-disclosure", "consent-confirm"};
  std::unique_ptr<test_support::LineProgram> zoom;
  const std::string menu_bar_item = fmt::format("{}record", desktop_tray::main::tray_entry_prefix);
  const struct Road {
    std::string name;
    std::function<void()> press;
    const Asker& asker;
  } roads[] = {
      {"the tray's Start Recording", [&] { tray_click("Start Recording"); }, main_window},
      {"a listed meeting's Start Recording in the tray",
       [&] {
         if (const auto entry = meeting_entry(); entry && entry->enabled) bus.click(*owner, entry->id);
       },
       main_window},
      {"the menu bar's File › Start Recording", [&] { testing::press_accessible_id(app.pid, menu_bar_item); },
       main_window},
      {"the main window's Record of the meeting up next", [&] { testing::press_in_window(app.pid, "Pellum", "Record"); },
       main_window},
      // A library with no meeting yet: the console offers its first recording in its list.
      {"the console's first recording",
       [&] {
         // The Coach's introduction the console opens with is put off first.
         testing::press_in_window(app.pid, console, "Not now");
         testing::press_in_window(app.pid, console, "Record a 10-second test");
       },
       console_page},
      {"a detected call's Record",
       [&] {
         if (!zoom) {
           zoom = std::make_unique<test_support::LineProgram>(std::vector<std::string>{FAKE_CALL_APP});
           (void)zoom->next_line();
         }
         testing::press_named_in(app.pid, "Pellum · Record this call?", "Record");
       },
       main_window},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    ASSERT_TRUE(wait_for(idle)) << "a recording still runs";
    const auto asked = [&] {
      return testing::words_within_id(app.pid, road.asker.disclosure).find(disclosure) != std::string::npos;
    };
    // Pressed again only while nothing asks (a press before the page loaded).
    ASSERT_TRUE(testing::act_until(road.press, asked))
        << "the disclosure was never shown; the program read:\n" << testing::accessible_words(app.pid);
    EXPECT_FALSE(recording()) << "a recording started before the disclosure was confirmed";
    EXPECT_FALSE(fs::exists(home.data() / "recording.pid"));
    EXPECT_TRUE(testing::act_until(
        [&] {
          if (asked()) testing::press_id(app.pid, road.asker.confirm);
        },
        recording))
        << "confirmed, nothing recorded";
    testing::stop_from_tray(bus, *owner);
  }
  ASSERT_TRUE(wait_for(idle)) << "the last recording did not stop";
}

}  // namespace
}  // namespace orvane::desktop_app
