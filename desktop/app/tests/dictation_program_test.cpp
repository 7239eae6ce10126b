// The real `pellum-app-dev` runs a dictation started from its main window's page: the
// page hears every phase, the real shell shows the overlay, and the session runs the core
// engine on the random-weight model over a private sound server until its pause ends it.
// Whatever the model heard, the session ends in a phase the overlay shows and leaves its
// record in the history. Under Xvfb with a session bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

using testing::AppHome;
using namespace std::chrono_literals;

// Runs in pellum.html after the prelude's `call`.
constexpr std::string_view dictation_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const phases = [];
const overlays = [];
await window.pellumShell.listen('dictation:state', (e) => phases.push(e.payload));
await window.pellumShell.listen('dictation:overlay', (e) => overlays.push(e.payload));
const started = await call('cmd_start_dictation', {});
const again = await call('cmd_start_dictation', {});
const ends = ['copied', 'error', 'recoverable', 'cancelled', 'yielded', 'model-missing'];
// By the clock: the main window is hidden while the text goes elsewhere, and a hidden
// page's timers may be slowed.
const until = Date.now() + 60000;
while (Date.now() < until && !ends.includes(phases[phases.length - 1])) await wait(100);
return { started, again, phases, revisions: overlays.map((o) => o.revision) };
)js";

TEST(DictationProgram, AStartFromTheMainWindowRunsASessionToItsEnd) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription("[dictation]\nmodel = \"test\"\nsilence_timeout_ms = 1000\n"));
  const auto script = home.root() / "dictation.js";
  std::ofstream(script) << testing::page_call_prelude << dictation_script;
  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()},
                         {"PELLUM_DEV_PAGE_SCRIPT", script.string()}});
  ASSERT_GT(app.pid, 0);
  // Speech into the microphone, again and again until the page has its answer: the
  // session ends on the pause after it.
  const auto speech = pulse.speech_file("Please send the report to the team on Monday.", "speech");
  std::unique_ptr<test_support::BackgroundProgram> playing;
  std::string err;
  std::optional<std::string> line;
  for (int i = 0; i < 12 && !line; ++i) {
    playing = pulse.play(speech, "micsink");
    line = testing::page_script_line(app.err, err, 10s);
  }
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  ASSERT_TRUE(line) << err;
  const auto r = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_TRUE(r.is_object()) << *line;
  EXPECT_EQ(r["started"].value("answer", ""), "Dictation started") << r.dump() << err;
  // A refusal crosses as its JSON text.
  EXPECT_EQ(r["again"].value("error", ""), "\"Dictation is already in progress.\"") << r.dump();

  const auto phases = r["phases"].get<std::vector<std::string>>();
  ASSERT_FALSE(phases.empty()) << r.dump() << err;
  EXPECT_EQ(phases.front(), "starting");
  EXPECT_NE(std::find(phases.begin(), phases.end(), "listening"), phases.end()) << r.dump();
  const std::vector<std::string> ends{"copied", "error", "recoverable", "cancelled"};
  EXPECT_NE(std::find(ends.begin(), ends.end(), phases.back()), ends.end()) << r.dump() << err;
  const auto revisions = r["revisions"].get<std::vector<std::uint64_t>>();
  EXPECT_EQ(revisions.size(), phases.size());
  EXPECT_TRUE(std::is_sorted(revisions.begin(), revisions.end()));
  // The real shell built the overlay.
  EXPECT_NE(err.find("[dictation] overlay shown"), std::string::npos) << err;
  // What the session left in the history says the same: a copy, or audio kept to
  // reprocess when the model heard nothing.
  const auto history = nlohmann::json::parse(testing::slurp(home.data() / "dictation-history.json"), nullptr, false);
  ASSERT_TRUE(history.is_array() && history.size() == 1) << history.dump() << err;
  const std::string outcome = history[0]["insertion"].value("outcome", "");
  if (phases.back() == "copied") EXPECT_EQ(outcome, "copied");
  if (phases.back() == "recoverable") {
    EXPECT_EQ(outcome, "recoverable");
    EXPECT_TRUE(std::filesystem::exists(history[0].value("recoveryAudioPath", ""))) << history.dump();
  }
}

}  // namespace
}  // namespace orvane::desktop_app
