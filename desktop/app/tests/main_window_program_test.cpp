// The real `pellum-app-dev` records a meeting from its main window's own page: a page
// script (the development build's test hook) presses Record and Stop through the capture
// region's controls while espeak-ng speech plays into a private sound server, the
// processing worker transcribes it with the random-weight Whisper model and summarizes it
// with a loopback stand-in for the provider, and the page follows the status poll until
// it says the notes are ready. Under Xvfb with a session bus.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xvfb.hpp"
#include "whisper_test_model.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using testing::page_script_line;
using namespace std::chrono_literals;

// The summary the loopback provider writes, and a word of it the note must carry.
constexpr std::string_view stub_summary = "KEY POINTS:\n- The loopback provider wrote these notes.\n";
constexpr std::string_view stub_words = "The loopback provider wrote these notes.";

// Runs in pellum.html. The room intent: the call intent needs a call's audio, which the
// recording session's own tests cover; everything else is the page's Record.
constexpr std::string_view main_window_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const said = (e) => String((e && (e.message || JSON.stringify(e))) || e);
const call = async (name, args) => {
  try { return { answer: await window.pellumShell.invoke(name, args) }; }
  catch (e) { return { error: said(e) }; }
};
for (let i = 0; i < 300 && document.documentElement.dataset.scriptsLoaded !== 'true'; ++i) await wait(100);
// The page's regions reach each other through its bridge's registry; so does this script.
const regions = await import('./scripts/bridge.js');
if (!regions.regionHas('startRecording')) return { page: window.location.pathname, capture: false };
const region = (name) => (...args) => regions.regionCall(name, ...args);
const [startRecording, pollStatus, capturePhase, stopRecording, openMeeting] =
  ['startRecording', 'pollStatus', 'capturePhase', 'stopRecording', 'openMeeting'].map(region);
const pellum = regions.provided('pellum');
const toasts = [];
const notice = document.getElementById('notice');
new MutationObserver(() => { if (!notice.hidden) toasts.push(notice.textContent); })
  .observe(notice, { childList: true, subtree: true, characterData: true, attributes: true });

let started = null;
try { started = { answer: await startRecording(null, { intent: 'room', title: 'Main window meeting' }) }; }
catch (e) { started = { error: said(e) }; }
if (started.error) return { capture: true, started };
// Each stage the poll saw, with what the way back to the capture said then.
const stages = [];
const wayBack = () => {
  const row = document.getElementById('sidebar-recording');
  return row.hidden ? null : document.getElementById('capture-row-label').textContent;
};
const follow = async (until, tries) => {
  for (let i = 0; i < tries; ++i) {
    await pollStatus();
    const phase = capturePhase();
    const last = stages[stages.length - 1];
    if (!last || last.phase !== phase) stages.push({ phase, label: wayBack() });
    if (until()) return true;
    await wait(200);
  }
  return false;
};
const recording = await follow(() => capturePhase() === 'recording', 100);
await wait(4000);
// Stop pressed twice at once: one stop reaches the program.
const [stopped, second] = await Promise.all([stopRecording(), stopRecording()]);
const output = () => (pellum.status && pellum.status.latestOutput) || null;
const ready = await follow(() => capturePhase() === 'idle' && output() && output().kind === 'saved' && output().path, 250);
const listed = await call('cmd_list_meetings', {});
// The document of the new note, as the meeting view reads it; where the command answers,
// the meeting region opens it on the page.
const opened = ready ? await call('cmd_get_meeting_detail', { path: output().path }) : null;
let shown = null;
if (opened && !opened.error) {
  await openMeeting(output().path, { focus: false });
  const doc = document.getElementById('meeting-doc');
  shown = { view: pellum.view, hidden: doc.hidden, text: doc.textContent };
}
// A command no page of this window uses.
const refused = await call('cmd_dictation_overlay_ready', {});
const card = document.getElementById('capture-problem');
return {
  capture: true, started, recording, stopped, second, ready, stages,
  output: output(), toasts, listed, opened, shown, refused, card: !card.hidden,
};
)js";

TEST(MainWindowProgram, RecordAndStopOnTheMainWindowWriteANoteWithTheProvidersSummary) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription("[summarization]\nengine = \"openai\"\n"
                                          "[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n"));
  const fs::path meetings = home.meetings();

  // The provider: every chat request answers with the same summary.
  std::atomic<int> asked{0};
  test_support::LoopbackServer provider;
  provider.server().Post(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    const nlohmann::json answer = {
        {"choices", {{{"message", {{"role", "assistant"}, {"content", stub_summary}}}, {"finish_reason", "stop"}}}}};
    res.set_content(answer.dump(), "application/json");
  });
  provider.start();

  const fs::path script = home.root() / "main-window.js";
  std::ofstream(script) << main_window_script;
  const fs::path runtime = home.runtime_dir();

  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"XDG_RUNTIME_DIR", runtime.string()},
                         {"PULSE_SERVER", pulse.server()},
                         {"ORVANE_OPENAI_API_BASE", provider.url()},
                         {"OPENAI_API_KEY", "sk-loopback"},
                         {"PELLUM_DEV_PAGE_SCRIPT", script.string()}});
  ASSERT_GT(app.pid, 0);
  // Speech into the microphone, again and again while the page records.
  const auto speech = pulse.speech_file("We agreed to ship the budget on Friday.", "speech");
  std::unique_ptr<test_support::BackgroundProgram> playing;
  std::string err;
  std::optional<std::string> line;
  // Played again only after a patience that grows: on a busy machine the page is still
  // working on the last one.
  for (auto patience = 10s; !line && patience <= 160s; patience *= 2) {
    playing = pulse.play(speech, "micsink");
    line = page_script_line(app.err, err, patience);
  }
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  provider.stop();
  ASSERT_TRUE(line) << err;
  const auto report = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_TRUE(report.is_object()) << *line;
  ASSERT_TRUE(report.value("capture", false)) << "the main window shows " << report.value("page", std::string())
                                              << " without the capture region";
  const std::string start_error = report["started"].value("error", "");
  ASSERT_EQ(start_error, "") << err;

  // Record, then the stages up to the notes: each one the poll saw is offered back by the
  // sidebar's row under its own words, and the capture ends idle with no problem card.
  EXPECT_TRUE(report.value("recording", false)) << report.dump();
  const auto& stages = report["stages"];
  ASSERT_TRUE(stages.is_array() && !stages.empty()) << report.dump();
  std::vector<std::string> seen;
  for (const auto& stage : stages) {
    const std::string phase = stage.value("phase", "");
    seen.push_back(phase);
    SCOPED_TRACE(stage.dump());
    if (phase == "idle") {
      EXPECT_TRUE(stage["label"].is_null());
      continue;
    }
    ASSERT_TRUE(stage["label"].is_string());
    const std::string label = stage["label"];
    // The recording's label carries its elapsed time after this start.
    const std::map<std::string, std::string> words = {{"recording", "Recording · "},
                                                      {"stopping", "Saving your audio"},
                                                      {"starting", "Preparing to record"},
                                                      {"processing", "Preparing your notes"}};
    ASSERT_TRUE(words.contains(phase));
    EXPECT_EQ(label.rfind(words.at(phase), 0), 0u);
    if (phase != "recording") {
      EXPECT_EQ(label, words.at(phase));
    }
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), "recording"), seen.end()) << stages.dump();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "processing"), seen.end()) << stages.dump();
  EXPECT_EQ(seen.back(), "idle") << stages.dump();
  EXPECT_FALSE(report.value("card", true)) << report.dump();
  // Stop, once: the second press while the first is under way does nothing.
  EXPECT_TRUE(report.value("stopped", false)) << report.dump();
  EXPECT_FALSE(report.value("second", true)) << report.dump();

  // The worker wrote the note with the provider's summary, and the page said so.
  ASSERT_TRUE(report.value("ready", false)) << report.dump() << err;
  const std::string path = report["output"].value("path", "");
  ASSERT_TRUE(fs::exists(path)) << report.dump();
  EXPECT_EQ(path.rfind(meetings.string(), 0), 0u) << path;
  const std::string note = testing::slurp(path);
  EXPECT_NE(note.find(stub_words), std::string::npos) << note;
  EXPECT_GT(asked.load(), 0);
  bool toasted = false;
  for (const auto& toast : report["toasts"])
    toasted = toasted || toast.get<std::string>().find("are ready in the Library.") != std::string::npos;
  EXPECT_TRUE(toasted) << report["toasts"].dump();

  // The list the Library reads carries the note.
  ASSERT_EQ(report["listed"].value("error", ""), "") << report.dump();
  bool listed = false;
  for (const auto& row : report["listed"]["answer"]) listed = listed || row.value("path", "") == path;
  EXPECT_TRUE(listed) << report["listed"].dump();

  // The document opens in the meeting view with the provider's summary.
  ASSERT_EQ(report["opened"].value("error", ""), "") << report.dump();
  EXPECT_NE(report["opened"]["answer"].dump().find(stub_words), std::string::npos) << report["opened"].dump();
  const auto& shown = report["shown"];
  ASSERT_TRUE(shown.is_object()) << report.dump();
  EXPECT_EQ(shown.value("view", ""), "result") << shown.dump();
  EXPECT_FALSE(shown.value("hidden", true)) << shown.dump();
  EXPECT_NE(shown.value("text", "").find(stub_words), std::string::npos) << shown.dump();

  // The grants refuse a command no page of the main window uses.
  EXPECT_NE(report["refused"].value("error", "").find("not allowed"), std::string::npos) << report.dump();
}

}  // namespace
}  // namespace orvane::desktop_app
