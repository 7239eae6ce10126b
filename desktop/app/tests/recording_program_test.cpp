// The real `pellum-app-dev` records a meeting from its rows, reached as a page reaches
// them: a page script (the development build's test hook) starts and stops the
// recording through the bridge, and the processing worker turns the capture into a
// note. And as a user records: the tray's Start Recording clicked over dbusmenu, speech
// on the microphone or on the call side, the live transcript written beside the
// recording, then the tray's Stop. Under Xvfb with a session bus and a private sound
// server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "dev_page_script.hpp"
#include "tray_bus.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xvfb.hpp"
#include "whisper_test_model.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using testing::page_script_line;
using namespace std::chrono_literals;

constexpr const char* recording_app = PELLUM_APP_DEV_BINARY;

TEST(DevPageScript, OnlyTheDevelopmentBuildReadsTheScript) {
  test_support::TempDir dir;
  const fs::path script = dir / "script.js";
  std::ofstream(script) << "return 1;";
  struct Case {
    std::string name;
    std::string identifier;
    std::optional<std::string> env;
    std::string script;
  } cases[] = {
      {"the development build", "com.pellum.desktop.dev", script.string(), "return 1;"},
      {"the release build ignores it", "com.pellum.desktop", script.string(), ""},
      {"unset", "com.pellum.desktop.dev", std::nullopt, ""},
      {"a missing file", "com.pellum.desktop.dev", (dir / "missing.js").string(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnv env("PELLUM_DEV_PAGE_SCRIPT", c.env);
    EXPECT_EQ(dev_page_script(c.identifier), c.script);
  }
}

TEST(DevPageScript, OnlyTheDevelopmentBuildPutsAnotherPageInTheMainWindow) {
  for (const auto& [identifier, env, page] :
       {std::tuple<std::string, std::optional<std::string>, std::string>{"com.pellum.desktop.dev", "index.html",
                                                                          "index.html"},
        {"com.pellum.desktop", "index.html", ""},
        {"com.pellum.desktop.dev", std::nullopt, ""}}) {
    SCOPED_TRACE(identifier + " " + env.value_or("(unset)"));
    test_support::ScopedEnv set("PELLUM_DEV_MAIN_PAGE", env);
    EXPECT_EQ(dev_main_page(identifier), page);
  }
}

TEST(DevPageScript, OnlyTheDevelopmentBuildRunsTheScriptInAnotherWindow) {
  for (const auto& [identifier, env, window] :
       {std::tuple<std::string, std::optional<std::string>, std::string>{"com.pellum.desktop.dev", "call-prompt",
                                                                          "call-prompt"},
        {"com.pellum.desktop", "call-prompt", "main"},
        {"com.pellum.desktop.dev", "", "main"},
        {"com.pellum.desktop.dev", std::nullopt, "main"}}) {
    SCOPED_TRACE(identifier + " " + env.value_or("(unset)"));
    test_support::ScopedEnv set("PELLUM_DEV_PAGE_SCRIPT_WINDOW", env);
    EXPECT_EQ(dev_page_script_window(identifier), window);
  }
}

constexpr std::string_view record_script = R"js(
const shell = window.pellumShell;
const call = async (name, args) => {
  try { return { answer: await shell.invoke(name, args) }; }
  catch (e) { return { error: String((e && (e.message || JSON.stringify(e))) || e) }; }
};
const started = await call('cmd_start_recording', { mode: 'meeting', intent: 'room', title: 'Row meeting', consentConfirmed: true });
if (started.error) return { started };
await new Promise((done) => setTimeout(done, 5000));
const stopped = await call('cmd_stop_recording', null);
// The stop only asks; the session finishes the capture and queues it on its own.
let status = null;
for (let i = 0; i < 300; ++i) {
  status = await call('cmd_capture_status', null);
  if (status.answer && !status.answer.recording && !status.answer.starting) break;
  await new Promise((done) => setTimeout(done, 100));
}
return { started, stopped, status };
)js";

TEST(RecordingProgram, ARecordingFromItsRowsBecomesANote) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription("[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n"));
  const fs::path meetings = home.meetings();
  const fs::path script = home.root() / "record.js";
  std::ofstream(script) << record_script;
  const fs::path runtime = home.runtime_dir();

  auto app = home.start(recording_app, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"XDG_RUNTIME_DIR", runtime.string()},
                         {"PULSE_SERVER", pulse.server()},
                         {"PELLUM_DEV_PAGE_SCRIPT", script.string()}});
  ASSERT_GT(app.pid, 0);
  // Speech into the microphone while the script records.
  const auto speech = pulse.speech_file("We agreed to ship the budget on Friday.", "speech");
  std::unique_ptr<test_support::BackgroundProgram> playing;
  std::string err;
  std::optional<std::string> line;
  // Played again only after a patience that grows: on a busy machine the page is still
  // working on the last one.
  for (auto patience = 15s; !line && patience <= 120s; patience *= 2) {
    playing = pulse.play(speech, "micsink");
    line = page_script_line(app.err, err, patience);
  }
  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  err += outcome.err;
  ASSERT_TRUE(line) << err;
  const auto answers = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_TRUE(answers.is_object()) << *line;
  const std::string start_error = answers["started"].value("error", "");
  if (start_error.find("not available in this build") != std::string::npos)
    GTEST_SKIP() << "cmd_start_recording is not bound in this build: " << start_error;
  ASSERT_EQ(start_error, "") << err;
  ASSERT_EQ(answers["stopped"].value("error", ""), "") << err;

  // The program started its own worker once the capture was queued, and it goes on
  // after the program quits; a second one finds the queue taken and leaves it to it.
  const auto worker = home.run(recording_app, {"pellum-app-dev", "--process-queue-worker"});
  if (worker.code() != 0) {
    EXPECT_NE(worker.err.find("already recording (PID: "), std::string::npos) << worker.err;
  }
  const auto has_note = [&] {
    for (const auto& entry : fs::recursive_directory_iterator(meetings))
      if (entry.path().extension() == ".md") return true;
    return false;
  };
  EXPECT_TRUE(testing::wait_for(has_note)) << err << worker.err;
}

// The tray's top-level entry labelled `label`.
std::optional<testing::Shown> tray_entry(const testing::Bus& bus, const std::string& owner, std::string_view label) {
  for (const auto& entry : bus.menu_of(owner))
    if (entry.label == label) return entry;
  return std::nullopt;
}

// A recording started from the tray, `sink` playing speech while it runs: the live
// transcript beside it gets a line of what was said before the tray stops it. The call
// side is recorded from the default output's monitor, here an output the server lists
// after the others.
void live_transcript_of_speech_on(const std::string& sink) {
  test_support::PulseServer pulse;
  pulse.load_module({"module-null-sink", "sink_name=headset"});
  ASSERT_TRUE(pulse.pactl({"set-default-sink", "headset"}).ok());
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription("[consent]\nmode = \"off\"\n[live_transcript]\nmodel = \"test\"\n", 2));
  auto app = home.start(recording_app, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  testing::Bus bus(session.address());
  ASSERT_TRUE(bus.connected());
  std::optional<std::string> owner;
  std::string err;
  const auto fail = [&] {
    ::kill(app.pid, SIGTERM);
    err += app.finish().err;
    return err;
  };
  ASSERT_TRUE(testing::wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); })) << "no tray item";

  // The main window's page starts the recording the tray asks for; asked again until
  // the page was there to hear it.
  const auto recording = [&] {
    const auto stop = tray_entry(bus, *owner, "Stop Recording");
    return stop && stop->enabled;
  };
  const bool started = testing::act_until(
      [&] {
        if (const auto record = tray_entry(bus, *owner, "Start Recording"); record && record->enabled)
          bus.click(*owner, record->id);
      },
      recording);
  ASSERT_TRUE(started) << "the tray's Start Recording never started a recording\n" << fail();

  const auto speech = pulse.speech_file("We agreed to ship the budget on Friday.", "speech");
  std::unique_ptr<test_support::BackgroundProgram> playing;
  const bool heard = testing::act_until([&] { playing = pulse.play(speech, sink); },
                                        [&] { return !testing::live_lines(home).empty(); }, 180s);
  const bool status_seen = fs::exists(home.data() / "live-transcript-status.json");
  const auto lines = testing::live_lines(home);

  const bool stopped = testing::act_until(
      [&] {
        if (const auto stop = tray_entry(bus, *owner, "Stop Recording"); stop && stop->enabled)
          bus.click(*owner, stop->id);
      },
      [&] { return !recording(); });
  const std::string seen = fail();
  ASSERT_TRUE(heard) << "no live transcript line while the recording ran\n" << seen;
  EXPECT_TRUE(status_seen) << "the live transcript's status was never written\n" << seen;
  EXPECT_FALSE(lines.front().value("text", "").empty()) << lines.front().dump();
  EXPECT_TRUE(stopped) << "the tray's Stop did not end the recording";
  EXPECT_EQ(seen.find("Live transcript unavailable"), std::string::npos) << seen;
}

TEST(RecordingProgram, SpeechOnTheMicrophoneReachesTheLiveTranscript) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  live_transcript_of_speech_on("micsink");
}

TEST(RecordingProgram, TheCallSideIsHeardOnTheDefaultOutput) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  live_transcript_of_speech_on("headset");
}

}  // namespace
}  // namespace orvane::desktop_app
