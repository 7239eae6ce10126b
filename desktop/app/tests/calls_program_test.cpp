// The real program hears a call: on a private PulseAudio server, a fake call application
// named `zoom` records from the microphone, and the program's call detection (its
// checker found beside it or in the build tree, this machine's /proc) finds Zoom. It
// takes it to the automatic recording's gate when the settings ask for it; else it
// offers the call in the prompt window, records it (through the recorder helper beside
// the program, or itself without one) and stops when the call application lets go of
// the microphone.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "app_home.hpp"
#include <nlohmann/json.hpp>
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/line_program.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xvfb.hpp"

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

// A stand-in for the recorder helper: stems and a movie where it is told, "ready", then
// a health line every half second with the far side quiet; the terminate signal closes
// the stems.
constexpr std::string_view fake_recorder = R"sh(#!/bin/sh
if [ "$1" = --list-microphones ]; then echo '{"devices":[]}'; exit 0; fi
stem="${1%.mov}"
for s in voice system; do head -c 400000 /dev/zero > "$stem.$s.wav"; done
head -c 1000 /dev/zero > "$1"
trap 'echo "{\"event\":\"stems_closed\"}"; exit 0' TERM
echo ready
n=0
while :; do
  n=$((n + 24000))
  echo "{\"event\":\"health\",\"mic_live\":true,\"call_audio_live\":true,\"mic_level\":9,\"call_audio_level\":0,\"mic_frames_written\":$n,\"system_frames_written\":$n}"
  sleep 0.5
done
)sh";

// Run in the prompt window once it shows: the offer it holds, and the Record button's
// command for it.
constexpr std::string_view record_from_prompt = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
let view = null;
for (const until = Date.now() + 60000; Date.now() < until; await wait(200)) {
  view = (await call('cmd_call_prompt_ready', {})).answer;
  if (view && view.visible && view.sessionId) break;
}
const start = await call('cmd_call_prompt_start', { sessionId: view.sessionId });
return { view, start };
)js";

TEST(CallsProgram, ACallIsOfferedRecordedThroughTheHelperAndStoppedWhenItEnds) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  orvane::test_support::PulseServer pulse;
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession bus;
  testing::AppHome home;
  // The program and its recorder helper side by side, as they are installed.
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  ASSERT_EQ(::link(PELLUM_APP_DEV_BINARY, (bin / "pellum-app-dev").c_str()), 0) << std::strerror(errno);
  std::ofstream(bin / "sysrec") << fake_recorder;
  fs::permissions(bin / "sysrec", fs::perms::owner_all);
  fs::create_directories(home.data());
  std::ofstream(home.config()) << "[call_detection]\ncall_end_release_secs = 1\n";
  const fs::path script = home.root() / "prompt.js";
  std::ofstream(script) << testing::page_call_prelude << record_from_prompt;
  orvane::test_support::LineProgram zoom({FAKE_CALL_APP});
  ASSERT_EQ(zoom.next_line(), "ready");

  auto running = home.start((bin / "pellum-app-dev").c_str(), {"pellum-app-dev"},
                            {{"DISPLAY", x.display()},
                             {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                             {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                             {"PULSE_SERVER", pulse.server()},
                             {"PELLUM_CALL_DETECTION_FIRST_PASS_MS", "0"},
                             {"PELLUM_DEV_PAGE_SCRIPT", script.string()},
                             {"PELLUM_DEV_PAGE_SCRIPT_WINDOW", "call-prompt"}});
  ASSERT_GT(running.pid, 0);
  std::string err;
  // The prompt window opened for the call, and its Record button's command started the
  // recording.
  const auto line = testing::page_script_line(running.err, err, 90s);
  ASSERT_TRUE(line) << err;
  const auto report = nlohmann::json::parse(*line, nullptr, false);
  EXPECT_EQ(report["view"]["appName"], "Zoom") << *line;
  EXPECT_EQ(report["view"]["processName"], "zoom.us") << *line;
  EXPECT_EQ(report["start"]["answer"]["status"], "started") << *line << err;
  EXPECT_TRUE(logged(home, "detected"));

  // The recorder helper writes the call where the program reserved it, and the call's
  // end is watched from the moment Zoom is seen holding the microphone.
  const fs::path captures = home.data() / "native-captures";
  const auto recording = [&] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(captures, ec))
      if (entry.path().string().ends_with("-call.voice.wav")) return true;
    return false;
  };
  const auto watched = [&] { return recording() && logged(home, "call_owner_set", ""); };
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!watched() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(recording()) << err;
  ASSERT_TRUE(watched()) << err;

  // The call application lets go of the microphone: the call is over, and the recording
  // stops at once.
  ASSERT_TRUE(zoom.write("cork\n"));
  EXPECT_EQ(zoom.next_line(), "corked");
  deadline = std::chrono::steady_clock::now() + 60s;
  const auto stopped = [&] { return logged(home, "call_end_auto_stop_fired"); };
  while (!stopped() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(stopped());
  const auto job_written = [&] {
    std::error_code ec;
    return fs::exists(home.data() / "jobs", ec) && !fs::is_empty(home.data() / "jobs", ec);
  };
  deadline = std::chrono::steady_clock::now() + 30s;
  while (!job_written() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(job_written());
  ::kill(running.pid, SIGTERM);
  const testing::Outcome r = running.finish();
  err += r.err;
  EXPECT_NE(err.find("[call-detect] call ended: Zoom (zoom.us). Stopping right away"), std::string::npos) << err;
}

// Without the recorder helper the program records the call itself, the microphone and
// the default output's monitor; that recording too stops when the call application
// lets go of the microphone.
TEST(CallsProgram, ACallThatTheProgramRecordsItselfStopsWhenItEnds) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  orvane::test_support::PulseServer pulse;
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession bus;
  testing::AppHome home;
  ASSERT_TRUE(home.use_test_transcription("[call_detection]\ncall_end_release_secs = 1\n"));
  const fs::path script = home.root() / "prompt.js";
  std::ofstream(script) << testing::page_call_prelude << record_from_prompt;
  orvane::test_support::LineProgram zoom({FAKE_CALL_APP});
  ASSERT_EQ(zoom.next_line(), "ready");

  auto running = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                            {{"DISPLAY", x.display()},
                             {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                             {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                             {"PULSE_SERVER", pulse.server()},
                             {"PELLUM_CALL_DETECTION_FIRST_PASS_MS", "0"},
                             {"PELLUM_DEV_PAGE_SCRIPT", script.string()},
                             {"PELLUM_DEV_PAGE_SCRIPT_WINDOW", "call-prompt"}});
  ASSERT_GT(running.pid, 0);
  std::string err;
  const auto finish = [&] {
    ::kill(running.pid, SIGTERM);
    err += running.finish().err;
    return err;
  };
  const auto line = testing::page_script_line(running.err, err, 90s);
  ASSERT_TRUE(line) << finish();
  const auto report = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_EQ(report["start"]["answer"]["status"], "started") << *line << finish();

  // Its own capture runs, and Zoom is seen holding the microphone beside it.
  const auto watched = [&] { return fs::exists(home.data() / "recording.pid") && logged(home, "call_owner_set", ""); };
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!watched() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(watched()) << "the call's end was never watched\n" << finish();

  ASSERT_TRUE(zoom.write("cork\n"));
  EXPECT_EQ(zoom.next_line(), "corked");
  deadline = std::chrono::steady_clock::now() + 30s;
  const auto stopped = [&] {
    return logged(home, "call_end_auto_stop_fired") && !fs::exists(home.data() / "recording.pid");
  };
  while (!stopped() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(stopped()) << finish();
  finish();
  EXPECT_NE(err.find("[call-detect] call ended: Zoom (zoom.us). Stopping right away"), std::string::npos) << err;
}

}  // namespace
}  // namespace orvane::desktop_app
