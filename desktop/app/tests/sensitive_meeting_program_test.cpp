// The installed `pellum-app` under openbox, driven as a user drives it, during a
// sensitive meeting started from its tray: every control that starts a meeting recording
// (the tray's Start Recording and a listed meeting's own, over dbusmenu; the main
// window's Record of the meeting up next and its notes view's Record this meeting, the
// console's first recording and a detected call's Record, over the accessibility bus) is
// off, starts nothing when pressed, and no window says another feature holds the
// microphone; once the meeting is stopped from the tray every one is on again, and the
// notes view's Record this meeting records. And with a live transcript, a dictation or
// a voice sample started from a terminal in the same home: the tray's Sensitive Meeting
// and the palette's Start sensitive meeting start none, say why, and the capture goes
// on. Under Xvfb with a session bus, AT-SPI, a notification service and a private sound
// server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "atspi_window.hpp"
#include "installed_tree.hpp"
#include "orvane/base/captures.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/line_program.hpp"
#include "orvane/test_support/notification_service.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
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

// The installed `pellum-app` under openbox, and the installed `pellum` run from a
// terminal in the same home: while its live transcript, its dictation or its voice
// sample captures, the tray's Sensitive Meeting (over dbusmenu) says why in a notice,
// and the palette's Start sensitive meeting, shown before the capture began and chosen
// once it runs, is refused in the palette; neither writes a session, and the capture
// goes on.
TEST(SensitiveMeetingProgram, ItIsRefusedFromTheTrayAndThePaletteWhileACaptureRunsBesideIt) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  using base::captures::Capture;
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  test_support::WindowManager wm(desktop.display());
  test_support::NotificationService notices;
  ASSERT_TRUE(notices.owned());
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  home.use_cores(1);
  std::string why;
  const auto tree = testing::installed_tree(home, home.root() / "prefix", why);
  ASSERT_FALSE(tree.app.empty()) << why;
  // A dictation claims its lock only once its speech model is there, a voice sample once
  // the user is named.
  ASSERT_TRUE(home.use_test_transcription(
      "[identity]\nname = \"Ana\"\n[live_transcript]\nrecording_sidecar = false\n[dictation]\nmodel = \"test\"\n"
      "[palette]\nshortcut_enabled = true\nshortcut = \"CmdOrCtrl+Shift+K\"\n",
      0, 64));
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  auto app = home.start(tree.app.c_str(), {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", std::string(address)},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  testing::Bus bus(address);
  ASSERT_TRUE(bus.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); })) << "no tray item";
  const auto tray_entry = [&](const std::string& label) { return testing::entry_labelled(bus.menu_of(*owner), label); };

  // A steady tone, so no capture ends on silence while the test looks.
  const fs::path tone = home.root() / "tone.wav";
  ASSERT_TRUE(test_support::run_program(
                  {"sox", "-n", "-r", "48000", "-c", "1", tone.string(), "synth", "240", "sine", "440", "vol", "0.5"})
                  .ok());
  const auto playing = pulse.play(tone, "micsink");

  const std::string palette_title = "Pellum Palette";
  test_support::XcbKeyboard keys(desktop.display());
  constexpr std::uint32_t control_key = 0xffe3, shift_key = 0xffe1, return_key = 0xff0d, escape_key = 0xff1b;
  const auto palette_says = [&](const std::string& words) {
    return testing::words_in(app.pid, palette_title).find(words) != std::string::npos;
  };
  const auto palette_active = [&] {
    const auto shown = testing::managed_titled(wm, palette_title);
    return shown && testing::made_active(wm, *shown);
  };
  const fs::path session = home.data() / "sensitive-session.json";
  // The installed `pellum` as a terminal in the desktop's home runs it; a voice sample is
  // recorded in its temporary folder before it is kept.
  const fs::path scratch = home.root() / "tmp";
  fs::create_directories(scratch);
  const std::map<std::string, std::optional<std::string>> terminal = {{"ORVANE_DATA_DIR", home.data().string()},
                                                                      {"ORVANE_CONFIG_PATH", home.config().string()},
                                                                      {"PULSE_SERVER", pulse.server()},
                                                                      {"TMPDIR", scratch.string()}};
  std::size_t notices_before = 0;
  std::string refusal, palette_answer;
  bool palette_knows = false;
  // The palette's answer: the words it says once Enter chose the start, or, for a capture
  // the palette knows of and heard of before the key came, no start listed at all.
  const auto palette_answered = [&] {
    return palette_says(palette_answer) || (palette_knows && !palette_says("Start sensitive meeting"));
  };

  // Each road: what it needs before the capture begins, the user's ask once it runs, the
  // answer the user reads, and what puts the road back.
  const struct Road {
    std::string name;
    std::function<void()> before;
    std::function<void()> ask;
    std::function<bool()> answered;
    std::function<void()> after;
  } roads[] = {
      {"the palette's Start sensitive meeting",
       [&] {
         ASSERT_TRUE(testing::act_until(
             [&] {
               testing::press_accessible_named(app.pid, "Later");
               if (!testing::managed_titled(wm, palette_title)) keys.chord({control_key, shift_key, 'k'});
             },
             [&] { return testing::managed_titled(wm, palette_title).has_value(); }))
             << "the palette's shortcut opened no palette";
         const auto field_holds = [&](const std::string& text) {
           const auto field = testing::focused_field_in(app.pid, palette_title);
           return field && field->text == text;
         };
         ASSERT_TRUE(wait_for([&] { return palette_active() && field_holds(""); }))
             << testing::words_in(app.pid, palette_title);
         for (const char c : std::string("sensitive")) keys.chord({static_cast<unsigned char>(c)});
         ASSERT_TRUE(wait_for([&] { return field_holds("sensitive") && palette_says("Start sensitive meeting"); }))
             << testing::words_in(app.pid, palette_title);
       },
       [&] {
         (void)testing::act_until(
             [&] {
               if (palette_active()) keys.chord({return_key});
             },
             palette_answered);
       },
       palette_answered,
       [&] {
         EXPECT_TRUE(testing::act_until(
             [&] {
               if (palette_active()) keys.chord({escape_key});
             },
             [&] { return !testing::managed_titled(wm, palette_title).has_value(); }));
       }},
      {"the tray's Sensitive Meeting", [] {},
       [&] {
         notices_before = notices.received().size();
         const auto entry = tray_entry("Sensitive Meeting");
         ASSERT_TRUE(entry && entry->enabled) << "the tray's Sensitive Meeting is off";
         bus.click(*owner, entry->id);
       },
       [&] {
         const auto received = notices.received();
         return std::count_if(received.begin() + static_cast<std::ptrdiff_t>(notices_before), received.end(),
                              [&](const auto& notice) {
                                return notice.title == "Sensitive meeting" && notice.body == refusal;
                              }) == 1;
       },
       [] {}},
  };

  // The captures a user starts from a terminal, each in the same home as the desktop.
  // The palette lists no start while it knows a live transcript or a dictation runs, so
  // one it showed before is "no longer available" once chosen, or gone from its list once
  // it heard of the capture; a voice sample it does not know of, and the start's own
  // refusal answers.
  const struct Beside {
    Capture capture;
    std::vector<std::string> argv;
    bool palette_knows;
  } captures[] = {
      {Capture::LiveTranscript, {"pellum", "live"}, true},
      {Capture::Dictation, {"pellum", "dictate", "--stdout"}, true},
      {Capture::VoiceSample, {"pellum", "voice", "enroll", "--seconds", "120"}, false},
  };
  for (const Beside& beside : captures) {
    const auto& activity = base::captures::activity(beside.capture);
    SCOPED_TRACE(beside.argv[1]);
    refusal = fmt::format("{} in progress - stop it before starting a sensitive meeting", activity.name);
    palette_answer = beside.palette_knows ? "no longer available" : refusal;
    palette_knows = beside.palette_knows;
    for (const Road& road : roads) road.before();
    if (HasFatalFailure()) return;
    auto capture = home.start(tree.pellum.c_str(), beside.argv, terminal);
    ASSERT_GT(capture.pid, 0);
    const testing::EndsWithTheTest stops{capture.pid};
    // It holds its pid file's lock, under its own pid.
    const auto runs = [&] {
      const fs::path file = home.data() / activity.pid_file;
      return testing::slurp(file) == std::to_string(capture.pid) && storage::pid::lock_held(file);
    };
    if (!wait_for(runs)) {
      ::kill(capture.pid, SIGKILL);
      FAIL() << "it never captured: " << capture.finish().err;
    }
    for (const Road& road : roads) {
      SCOPED_TRACE(road.name);
      road.ask();
      if (HasFatalFailure()) return;
      EXPECT_TRUE(wait_for(road.answered)) << testing::words_in(app.pid, palette_title);
      EXPECT_FALSE(tray_entry("Stop Sensitive Meeting").has_value());
      EXPECT_TRUE(runs()) << "the capture did not go on";
      if (fs::exists(session)) {
        ADD_FAILURE() << "a sensitive meeting was started beside the capture";
        (void)home.run(tree.pellum.c_str(), {"pellum", "sensitive", "stop"}, terminal);  // the next row starts clean
      }
      road.after();
    }
    ::kill(capture.pid, SIGTERM);
    EXPECT_TRUE(wait_for([&] { return !runs(); })) << "the capture did not stop";
    (void)capture.finish();
  }
}

}  // namespace
}  // namespace orvane::desktop_app
