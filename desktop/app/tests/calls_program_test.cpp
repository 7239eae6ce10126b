// The real program hears a call: on a private PulseAudio server, a fake call application
// named `zoom` records from the microphone, and the program's call detection (its
// checker found where the build or the installation put it, this machine's /proc) finds
// Zoom. It takes it to the automatic recording's gate when the settings ask for it; else
// it offers the call in the prompt window, records it when Record is pressed there
// (through its recorder helper, or itself without one) and stops when the call
// application lets go of the microphone. A call that comes during a meeting recorded
// from its reminder is that meeting's, and is not offered once it was stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "atspi_window.hpp"
#include "installed_tree.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/line_program.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xvfb.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The call-detection record of `action` in the program's step log, for Zoom unless
// `process` is empty.
bool logged(const testing::AppHome& home, std::string_view action, std::string_view process = "zoom.us") {
  const std::string log = testing::slurp(home.data() / "logs" / "orvane.log");
  std::size_t at = 0;
  const std::string wanted = fmt::format("\"action\":\"{}\"", action);
  const std::string named = fmt::format("\"process_name\":\"{}\"", process);
  while ((at = log.find(wanted, at)) != std::string::npos) {
    const auto end = log.find('\n', at);
    if (process.empty() || log.substr(at, end - at).find(named) != std::string::npos) return true;
    ++at;
  }
  return false;
}

TEST(CallsProgram, TheProgramHearsAFakeCallAndTakesItToTheAutomaticRecordingsGate) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  orvane::test_support::PulseServer pulse;
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession bus;
  testing::AppHome home;
  fs::create_directories(home.data());
  std::ofstream(home.config()) << "[call_detection]\nauto_record = true\nauto_record_apps = [\"zoom.us\"]\n";
  orvane::test_support::LineProgram zoom({FAKE_CALL_APP});
  ASSERT_EQ(zoom.next_line(), "ready");

  auto running = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                            {{"DISPLAY", x.display()},
                             {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                             {"PULSE_SERVER", pulse.server()},
                             {"PELLUM_CALL_DETECTION_FIRST_PASS_MS", "0"}});
  ASSERT_GT(running.pid, 0);
  // WebKit starts slowly on a busy machine; detection starts once the set-up runs.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  const auto gated = [&] { return logged(home, "auto_record_requested") || logged(home, "auto_record_skipped"); };
  while (!gated() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(gated());
  ::kill(running.pid, SIGTERM);
  const testing::Outcome r = running.finish();
  EXPECT_NE(r.err.find("[call-detect] started — polling every 1s for ["), std::string::npos) << r.err;
}

// How many call-detection records of `action` for Zoom the step log holds.
std::size_t logged_times(const testing::AppHome& home, std::string_view action) {
  const std::string log = testing::slurp(home.data() / "logs" / "orvane.log");
  const std::string wanted = fmt::format("\"action\":\"{}\"", action);
  std::size_t n = 0;
  for (std::size_t at = log.find(wanted); at != std::string::npos; at = log.find(wanted, at + 1)) {
    const auto end = log.find('\n', at);
    if (log.substr(at, end - at).find("\"process_name\":\"zoom.us\"") != std::string::npos) ++n;
  }
  return n;
}

// The stems of `kind` ("voice", "system") the recorder wrote for the call, with their
// sizes.
std::uintmax_t stem_bytes(const testing::AppHome& home, std::string_view kind) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home.data() / "native-captures", ec))
    if (entry.path().string().ends_with(fmt::format("-call.{}.wav", kind))) bytes += entry.file_size(ec);
  return bytes;
}

// What happens around a recorded call besides its far side speaking.
struct AroundTheCall {
  // The application takes the microphone again a few seconds after the call: a new call.
  bool then_another = false;
  // Mid-call the headset, the default output, is unplugged, a new output is plugged in
  // and made the default, where the far side speaks next, and the default changes again.
  bool outputs_change = false;
};

// A call recorded as a user records it, in the release program run where `tree` has it:
// the fake call application takes the microphone, the prompt window offers the call,
// Record is pressed in it, and speech plays on the default output. With its recorder
// helper the program records the call's stems natively and the live transcript hears
// the far side in them; without it (`recorder` false: an installation that lost it) the
// program records the microphone and the output's monitor itself. Either way the
// recording stops when the call application lets go of the microphone. With
// `then_another`, the application takes the microphone again a few seconds later: a
// new call, which the prompt offers as such. With `outputs_change`, the call's side
// follows the default output through each change, and the far side is heard there.
void record_a_call(const testing::ProgramTree& tree, testing::AppHome& home, bool recorder,
                   const AroundTheCall& around = {}) {
  SCOPED_TRACE(tree.name);
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  test_support::PulseServer pulse;
  const std::string headset = pulse.load_module({"module-null-sink", "sink_name=headset"});
  ASSERT_TRUE(pulse.pactl({"set-default-sink", "headset"}).ok());
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription(
      "[consent]\nmode = \"off\"\n[live_transcript]\nmodel = \"test\"\n[call_detection]\ncall_end_release_secs = 1\n",
      2));
  test_support::LineProgram zoom({FAKE_CALL_APP});
  ASSERT_EQ(zoom.next_line(), "ready");

  auto running = home.start(tree.app.c_str(), {"pellum-app"},
                            {{"DISPLAY", desktop.display()},
                             {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                             {"PULSE_SERVER", pulse.server()},
                             {"PELLUM_CALL_DETECTION_FIRST_PASS_MS", "0"}});
  ASSERT_GT(running.pid, 0);
  testing::EndsWithTheTest ends{running.pid};
  std::string err;
  const auto finish = [&] {
    ::kill(running.pid, SIGTERM);
    err += running.finish().err;
    running.pid = -1;
    return err;
  };

  // The prompt window opens for the call; its Record is pressed until the recording runs.
  const auto recording = [&] {
    return recorder ? stem_bytes(home, "voice") > 0 : fs::exists(home.data() / "recording.pid");
  };
  for (const auto until = std::chrono::steady_clock::now() + 90s;
       !recording() && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(500ms))
    testing::press_named_in(running.pid, "Pellum · Record this call?", "Record");
  ASSERT_TRUE(recording()) << "the call was never recorded; the program read:\n"
                           << testing::accessible_words(running.pid) << finish();
  EXPECT_TRUE(logged(home, "detected"));

  // The far side speaks on the default output: the live transcript hears it.
  const auto speech = pulse.speech_file("We agreed to ship the budget on Friday.", "speech");
  std::unique_ptr<test_support::BackgroundProgram> playing;
  const bool heard = testing::act_until([&] { playing = pulse.play(speech, "headset"); },
                                        [&] { return !testing::live_lines(home).empty(); }, 180s);
  ASSERT_TRUE(heard) << "no live transcript line while the call was recorded\n" << finish();
  EXPECT_FALSE(testing::live_lines(home).front().value("text", "").empty());
  if (recorder) EXPECT_GT(stem_bytes(home, "system"), 0u);
  // Without its recorder no recorder runs at all: none found elsewhere (the build
  // folder's) writes the call's stems while it is recorded.
  else EXPECT_EQ(stem_bytes(home, "voice") + stem_bytes(home, "system"), 0u) << "a recorder ran";

  if (around.outputs_change) {
    EXPECT_TRUE(pulse.recorded_from("headset.monitor")) << "the call's side is not the output heard";
    // Unplugged, the headset leaves the default output to a sink the server picks, whose
    // monitor may have readers of its own (the microphone's remap): the call adds one.
    const int speakers_readers = pulse.readers_of("speakers.monitor"),
              micsink_readers = pulse.readers_of("micsink.monitor");
    ASSERT_TRUE(pulse.pactl({"unload-module", headset}).ok());
    std::string fallback = pulse.pactl({"get-default-sink"}).out;
    while (!fallback.empty() && fallback.back() == '\n') fallback.pop_back();
    ASSERT_TRUE(fallback == "speakers" || fallback == "micsink") << fallback;
    const int fallback_readers = fallback == "speakers" ? speakers_readers : micsink_readers;
    EXPECT_TRUE(testing::wait_for([&] { return pulse.readers_of(fallback + ".monitor") > fallback_readers; }, 90s))
        << "the call's side did not follow the default output (" << fallback << ") when the headset went";
    pulse.load_module({"module-null-sink", "sink_name=usb"});
    ASSERT_TRUE(pulse.pactl({"set-default-sink", "usb"}).ok());
    EXPECT_TRUE(testing::wait_for(
        [&] {
          return pulse.recorded_from("usb.monitor") && pulse.readers_of(fallback + ".monitor") == fallback_readers;
        },
        90s))
        << "the call's side did not follow the new default output";
    // The default changed again, nothing unplugged: the call's side goes with it.
    ASSERT_TRUE(pulse.pactl({"set-default-sink", fallback}).ok());
    EXPECT_TRUE(testing::wait_for(
        [&] { return pulse.readers_of(fallback + ".monitor") > fallback_readers && !pulse.recorded_from("usb.monitor"); },
        90s))
        << "the call's side did not follow the default output changed again";
  }

  // The call application lets go of the microphone: the call is over, and the recording
  // stops at once.
  ASSERT_TRUE(testing::wait_for([&] { return logged(home, "call_owner_set", ""); }, 90s)) << finish();
  const std::size_t cleared_before = logged_times(home, "cleared");
  ASSERT_TRUE(zoom.write("cork\n"));
  EXPECT_EQ(zoom.next_line(), "corked");
  const bool stopped = testing::wait_for([&] { return logged(home, "call_end_auto_stop_fired"); }, 90s);
  if (stopped && around.then_another) {
    // The call gone from detection, the next one comes within the 30 s a call that only
    // drops out keeps its prompt.
    ASSERT_TRUE(testing::wait_for([&] { return logged_times(home, "cleared") > cleared_before; }, 90s)) << finish();
    const auto offers = [&] { return logged_times(home, "detected") + logged_times(home, "reminder"); };
    const std::size_t before = offers();
    ASSERT_TRUE(zoom.write("uncork\n"));
    EXPECT_EQ(zoom.next_line(), "uncorked");
    EXPECT_TRUE(testing::wait_for([&] { return offers() > before; }, 90s)) << "the next call was never offered";
  }
  finish();
  EXPECT_TRUE(stopped) << err;
  EXPECT_NE(err.find("[call-detect] call ended: Zoom (zoom.us). Stopping right away"), std::string::npos) << err;
  EXPECT_EQ(err.find("Live transcript unavailable"), std::string::npos) << err;
  EXPECT_EQ(err.find("The call recorder sysrec is missing"), std::string::npos) << err;
}

TEST(CallsProgram, ACallIsRecordedThroughTheRecorderWhereTheBuildPutsIt) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  testing::AppHome home;
  record_a_call(testing::build_tree(), home, true);
}

TEST(CallsProgram, ACallIsRecordedThroughTheRecorderWhereMakeInstallPutsIt) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  testing::AppHome home;
  std::string why;
  const auto tree = testing::installed_tree(home, home.root() / "prefix", why);
  ASSERT_FALSE(tree.app.empty()) << why;
  record_a_call(tree, home, true, {.then_another = true});
}

// An installation that lost its recorder helper still records the call, the program
// doing it itself, and the call's side follows the output the user hears: the headset
// unplugged, a new output made the default, then the default changed again.
TEST(CallsProgram, ACallIsRecordedByTheProgramItselfWithoutItsRecorder) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  testing::AppHome home;
  std::string why;
  const auto tree = testing::installed_tree(home, home.root() / "prefix", why);
  ASSERT_FALSE(tree.app.empty()) << why;
  ASSERT_TRUE(fs::remove(home.root() / "prefix/libexec/pellum/sysrec"));
  record_a_call(tree, home, false, {.outputs_change = true});
}

// A meeting recorded from its reminder, with the call application joined during it, is
// stopped from the tray while the call goes on: the call was the recording's, so the
// release program offers it neither in the prompt nor in the main window, for as long
// as it goes on. Once it ends, the application's next call is offered.
TEST(CallsProgram, ACallJoinedDuringAMeetingRecordedFromItsReminderIsNotOfferedOnceItStops) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  test_support::WindowManager wm(desktop.display());
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  testing::AppHome home;
  home.use_cores(1);
  std::string why;
  const auto tree = testing::installed_tree(home, home.root() / "prefix", why);
  ASSERT_FALSE(tree.app.empty()) << why;
  const auto now = base::timefmt::Clock::now();
  const nlohmann::json meeting{{"id", "evt-sync"},
                               {"title", "Weekly sync"},
                               {"start", base::timefmt::rfc3339_local(now + 1min)},
                               {"end", base::timefmt::rfc3339_local(now + 31min)}};
  const fs::path program = home.program_with_calendar_event(tree.app.c_str(), meeting);
  ASSERT_FALSE(program.empty());
  // The quit waits for the recording's transcription, which nothing here reads: a model
  // whose noise ends quickly keeps that wait short.
  ASSERT_TRUE(home.use_test_transcription(
      "[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n"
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
  testing::EndsWithTheTest ender{app.pid};
  testing::Bus bus(address);
  std::optional<std::string> owner;
  ASSERT_TRUE(testing::wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); }, 90s)) << "no tray item";
  const auto recording = [&] {
    const auto stop = testing::entry_labelled(bus.menu_of(*owner), "Stop Recording");
    return stop && stop->enabled;
  };

  // The reminder's Record (a meeting without a link: no Join), pressed until the meeting
  // records.
  ASSERT_TRUE(testing::act_until([&] { testing::press_in_window(app.pid, "Upcoming Meeting", "Record"); }, recording,
                                 120s))
      << "the reminder's Record recorded nothing; the program read:\n" << testing::accessible_words(app.pid);
  // The call is joined once the meeting records, and the recording hears it.
  test_support::LineProgram zoom({FAKE_CALL_APP});
  ASSERT_EQ(zoom.next_line(), "ready");
  ASSERT_TRUE(testing::wait_for([&] { return logged(home, "call_owner_set", ""); }, 90s))
      << "the recording never heard the call";
  testing::stop_from_tray(bus, *owner);
  ASSERT_FALSE(recording()) << "the tray's Stop Recording did not stop it";

  // The offer came 1 to 2 s after the stop: the call goes on well past that.
  const auto offered = [&] {
    return logged_times(home, "detected") + logged_times(home, "reminder") > 0 ||
           testing::managed_titled(wm, "Pellum · Record this call?").has_value();
  };
  EXPECT_FALSE(testing::wait_for(offered, 10s)) << "the recorded call was offered again";
  ASSERT_EQ(logged_times(home, "cleared"), 0u) << "the call was not heard as going on";
  const std::string words = testing::accessible_words(app.pid);
  EXPECT_EQ(words.find("Looks like you\u2019re on a"), std::string::npos) << words;

  // The call ends: the next one is a call of its own, and offered.
  ASSERT_TRUE(zoom.write("cork\n"));
  EXPECT_EQ(zoom.next_line(), "corked");
  ASSERT_TRUE(testing::wait_for([&] { return logged_times(home, "cleared") > 0; }, 90s));
  EXPECT_FALSE(offered());
  ASSERT_TRUE(zoom.write("uncork\n"));
  EXPECT_EQ(zoom.next_line(), "uncorked");
  EXPECT_TRUE(testing::wait_for(offered, 90s)) << "the next call was never offered";
}

}  // namespace
}  // namespace orvane::desktop_app
