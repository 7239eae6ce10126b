// The Coach worker over a scripted model and a real event log in a temporary data
// directory: what reaches the engine (only finals appended after the start, in a
// bounded window), how its outputs show on the surface, the pause and stop files, the
// timing its evidence carries into the engine's latency log, and the 200 ms loop on a
// fake clock. A whole session runs on the test's thread; its script plays in the
// pauses between passes, where the session waits, so what a step reads is settled.
// The engine answers on its own threads: a step that waits for it is polled, bounded.
#include "orvane/desktop_coach/coach_worker.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/copilot_coach/runner.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/events/log.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "scripted_model.hpp"

namespace orvane::desktop_coach::coach_worker_test {
namespace {

namespace fs = std::filesystem;
namespace control = copilot_coach::control;
namespace cc = copilot_coach;
using copilot::CopilotState;
using desktop_test_support::FakeShell;

void say(std::string text, std::string source = "mic") {
  events::LiveUtteranceFinal final;
  final.source = std::move(source);
  final.text = std::move(text);
  final.offset_ms = 1500;
  final.duration_ms = 900;
  ASSERT_TRUE(events::append_event_strict(final));
}

// One step of a session's script: once `ready` holds in a pause, `then` runs.
struct Step {
  std::function<bool()> ready;
  std::function<void()> then;
};
const std::function<bool()> at_once = [] { return true; };

struct CoachWorkerTest : ::testing::Test {
  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (home / "data").string()};
  FakeShell shell;
  std::shared_ptr<desktop_state::AppState> state =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state(config::Config{}, config::Config{}, {}));
  std::shared_ptr<cc::scripted::ScriptedModel> model = std::make_shared<cc::scripted::ScriptedModel>();
  std::shared_ptr<cc::FakeCopilotClock> clock = std::make_shared<cc::FakeCopilotClock>();
  std::vector<std::pair<std::string, std::string>> notices;
  int models_built = 0;
  std::optional<std::string> history_error;
  commands::CoachServices services;
  config::Config config;
  // The engine's latency log as the last pass left it.
  std::vector<cc::LatencyRecord> latency;
  // Pauses the session took after its script had ended.
  int pauses_after_script = 0;

  CoachWorkerTest() {
    fs::create_directories(home / "data");
    services.state = state;
    services.shell = [this] { return &shell; };
    services.attachment_message = [] {
      return std::string("Waiting for a recording or live transcript to publish speech.");
    };
    services.notify = [this](std::string_view t, std::string_view b) { notices.emplace_back(t, b); };
    services.make_model = [this](const config::CopilotConfig&) {
      ++models_built;
      return std::static_pointer_cast<const cc::CopilotModel>(model);
    };
    services.battle_card = [this](const config::Config&,
                                  std::string_view) -> std::expected<cc::BattleCard, cc::BattleCardError> {
      if (history_error) return std::unexpected(cc::BattleCardError{*history_error});
      cc::BattleCard card;
      card.rendered = "## People\n- Dana";
      return card;
    };
    services.clock = clock;
    services.after_pass = [this](const cc::CopilotRunner& engine) { latency = engine.latency_records(); };
    state->coach_active->store(true);
  }

  std::shared_ptr<storage::PidGuard> guard() {
    auto held = control::create_session_guard();
    EXPECT_TRUE(held);
    return held ? std::make_shared<storage::PidGuard>(std::move(*held)) : nullptr;
  }

  // Runs one session to its end on this thread, the script played in its pauses (the
  // fake clock does not move). After the last step the stop flag is set, unless the
  // session is to end by itself; a step that never becomes ready fails the test.
  void run(std::vector<Step> script, bool stop_after_script = true) {
    std::size_t next = 0;
    pauses_after_script = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    services.sleep = [&](std::chrono::milliseconds) {
      if (next == script.size()) {
        ++pauses_after_script;
      } else if (script[next].ready()) {
        script[next++].then();
      } else {
        // The engine's threads answer meanwhile; the step decides when it is ready.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the session's script stopped at step " << next;
        state->coach_stopping->store(true);
      }
      if (next == script.size() && stop_after_script) state->coach_stopping->store(true);
    };
    state->coach_stopping->store(false);
    commands::run_coach_session(services, config, "Agree on the launch date", guard());
    EXPECT_EQ(next, script.size());
  }

  std::vector<std::string> events_named(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& e : shell.emitted())
      if (e.event == name) out.push_back(e.payload);
    return out;
  }
  desktop_state::CopilotSurfaceState surface() const { return state->coach_status->get(); }

  // The newest request the model was asked whose transcript ends with `text`.
  std::optional<copilot::CopilotRequest> asked_with(std::string_view text) const {
    std::optional<copilot::CopilotRequest> found;
    for (const copilot::CopilotRequest& r : model->requests())
      if (!r.transcript.empty() && r.transcript.back().text == text) found = r;
    return found;
  }
};

TEST_F(CoachWorkerTest, OnlyFinalsAfterTheStartReachTheEngineInABoundedWindow) {
  say("Said before Coach started.");
  std::uint64_t start = 0;
  run({
      {at_once,
       [&] {
         start = control::read_session_status().cursor;
         EXPECT_GE(start, 1u);
         say("   \t ");
       }},
      {at_once,
       [&] {
         EXPECT_TRUE(model->requests().empty()) << "a blank final sends nothing";
         for (int i = 1; i <= 25; ++i) say(fmt::format("Utterance {}", i));
       }},
      {[&] { return asked_with("Utterance 25").has_value(); },
       [&] {
         const copilot::CopilotRequest r = *asked_with("Utterance 25");
         ASSERT_EQ(r.transcript.size(), 24u);
         EXPECT_EQ(r.transcript.front().text, "Utterance 2");
         const copilot::CopilotUtterance& last = r.transcript.back();
         EXPECT_EQ(last.utterance_sequence, start + 26) << "the blank final moved the cursor";
         EXPECT_EQ(last.revision, start + 26);
         EXPECT_EQ(last.source, "mic");
         EXPECT_EQ(last.offset_ms, 1500u);
         EXPECT_FALSE(last.speaker_verified);
         const std::vector<copilot::CopilotRequest> asked = model->requests();
         for (const copilot::CopilotRequest& each : asked) {
           for (const auto& u : each.transcript) EXPECT_NE(u.text, "Said before Coach started.");
           EXPECT_EQ(each.battle_card, "## People\n- Dana");
           EXPECT_EQ(each.evidence_utterance_sequence, each.evidence_revision);
           EXPECT_EQ(each.goal, "Agree on the launch date");
         }
         // Once a final has been answered the depth lane may have a strategy for the
         // later requests; the first one always goes without.
         EXPECT_EQ(asked.front().strategy_state.rendered, "No slow-lane strategy has been established yet.");
         // Over 6,000 bytes in all: trimmed from the oldest until it fits.
         say(std::string(3000, 'a'));
         say(std::string(2990, 'b'));
       }},
      {[&] { return asked_with(std::string(2990, 'b')).has_value(); },
       [&] {
         const copilot::CopilotRequest r = *asked_with(std::string(2990, 'b'));
         std::size_t bytes = 0;
         for (const auto& u : r.transcript) bytes += u.text.size();
         EXPECT_LE(bytes, 6000u);
         EXPECT_EQ(r.transcript.front().text, std::string(3000, 'a'));
         // One utterance longer than that alone leaves nothing.
         say(std::string(6001, 'c'));
       }},
      {[&] {
         for (const copilot::CopilotRequest& r : model->requests())
           if (r.evidence_revision == start + 29) return true;
         return false;
       },
       [&] {
         for (const copilot::CopilotRequest& r : model->requests()) {
           if (r.evidence_revision == start + 29) {
             EXPECT_TRUE(r.transcript.empty());
           }
         }
       }},
  });
  EXPECT_EQ(control::read_session_status().cursor, start + 29);
}

TEST_F(CoachWorkerTest, TheStartStatusAndTheHistoryAsTheRequestsSeeIt) {
  const struct {
    bool grounding;
    std::optional<std::string> failure;
    std::string mode;
    std::string card;
    std::optional<std::string> limitation;
    copilot::MeetingMode parsed;
  } cases[] = {
      {false, "never asked", "sales", "No historical context was loaded.", std::nullopt, copilot::MeetingMode::Sales},
      {true, "the index is locked", "no such mode", "No historical context was loaded.",
       "Meeting history is unavailable; coaching is using live transcript only (battle-card sources were "
       "unavailable: the index is locked).",
       copilot::MeetingMode::Generic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    model = std::make_shared<cc::scripted::ScriptedModel>();
    config.copilot.history_grounding = c.grounding;
    config.copilot.mode = c.mode;
    history_error = c.failure;
    const std::size_t states_before = events_named("copilot:state").size();
    run({
        {at_once,
         [&] {
           // The first change the worker makes: the context is ready.
           const auto states = events_named("copilot:state");
           ASSERT_GT(states.size(), states_before);
           const nlohmann::json ready = nlohmann::json::parse(states[states_before]);
           EXPECT_EQ(ready["detail"], "Meeting context ready. Warming the local qwen3.5:4b model…");
           EXPECT_EQ(ready["limitation"], c.limitation ? nlohmann::json(*c.limitation) : nlohmann::json());
           EXPECT_EQ(surface().limitation, c.limitation);

           const copilot::CopilotSessionStatus status = control::read_session_status();
           EXPECT_TRUE(status.active);
           EXPECT_EQ(status.surface, "hud");
           EXPECT_EQ(status.goal, "Agree on the launch date");
           EXPECT_EQ(status.cursor, events::latest_event_seq());
           EXPECT_EQ(status.provider_selection, "desktop HUD selected ollama / scripted-model");
           EXPECT_EQ(status.capture_attachment, "Waiting for a recording or live transcript to publish speech.");
           EXPECT_EQ(status.evidence_mode, copilot::EvidenceMode::FinalOnly);
           EXPECT_EQ(status.input_mode, copilot::CopilotInputMode::FinalOnly);
           EXPECT_EQ(status.model_locality, "LocalService");
           EXPECT_FALSE(status.setup_needed);
           say("Shall we pick a date?");
         }},
        {[&] { return !model->requests().empty(); },
         [&] {
           const copilot::CopilotRequest r = model->requests().front();
           EXPECT_EQ(r.battle_card, c.card);
           EXPECT_EQ(r.meeting_mode, c.parsed);
         }},
    });
  }
}

TEST_F(CoachWorkerTest, NudgesShowAndAlertFailuresDegradeAndTheNextNudgeClearsOnlyTheModelsLimitation) {
  history_error = "no index";
  model->push({{}, std::unexpected(cc::ModelError{"connection refused", cc::ModelErrorKind::Unavailable})});
  model->push({{}, copilot::NudgeDraft{copilot::NudgeKind::Watch, "They have not agreed yet.", "risk"}});
  state->coach_critical_notifications->store(true);
  std::string history;
  const std::string failed = "Local model is unavailable; capture continues (connection refused).";
  run({
      {at_once,
       [&] {
         ASSERT_TRUE(surface().limitation);
         history = *surface().limitation;
         say("We are not sure about the date.");
       }},
      // The history limitation alone already shows a listening engine as Degraded.
      {[&] { return surface().detail == failed; },
       [&] {
         EXPECT_EQ(surface().state, CopilotState::Degraded);
         EXPECT_EQ(surface().limitation, surface().detail);
         // The HUD is open and shown: no alert.
         ASSERT_TRUE(shell.create_window(desktop_state::copilot_hud_window(std::nullopt)));
         say("Maybe next month then.");
       }},
      {[&] { return !events_named("copilot:nudge").empty(); },
       [&] {
         EXPECT_EQ(surface().state, CopilotState::Nudge);
         EXPECT_EQ(surface().limitation, history);
         ASSERT_TRUE(surface().nudge);
         EXPECT_EQ(surface().nudge->text, "They have not agreed yet.");
         EXPECT_TRUE(notices.empty());
         // copilot:state showing the nudge comes right before copilot:nudge.
         const auto emitted = shell.emitted();
         for (std::size_t i = 0; i < emitted.size(); ++i)
           if (emitted[i].event == "copilot:nudge") {
             ASSERT_GT(i, 0u);
             EXPECT_EQ(nlohmann::json::parse(emitted[i - 1].payload)["state"], "Nudge");
             EXPECT_EQ(nlohmann::json::parse(emitted[i].payload)["kind"], "Watch");
           }
       }},
  });
}

TEST_F(CoachWorkerTest, AWatchNudgeWithTheHudClosedIsAlsoANotification) {
  model->push({{}, copilot::NudgeDraft{copilot::NudgeKind::Watch, "Budget was never confirmed.", "risk"}});
  state->coach_critical_notifications->store(true);
  run({
      {at_once, [] { say("Let's wrap up."); }},
      {[&] { return !notices.empty(); },
       [&] {
         EXPECT_EQ(notices.front().first, "Pellum noticed something");
         EXPECT_EQ(notices.front().second, "Budget was never confirmed.");
       }},
  });
}

TEST_F(CoachWorkerTest, ThePauseFileFromATerminalPausesAndResumesWithinOnePass) {
  run({
      {at_once, [] { ASSERT_TRUE(control::write_control_file(control::pause_path(), "paused")); }},
      {at_once, [&] { EXPECT_TRUE(state->copilot_paused->load()); }},
      {[&] { return surface().state == CopilotState::Paused; },
       [&] {
         EXPECT_TRUE(surface().paused);
         // While paused, speech reaches no model.
         say("Anything said now is not coached.");
       }},
      {at_once, [] { ASSERT_TRUE(control::request_resume()); }},
      {at_once, [&] { EXPECT_FALSE(state->copilot_paused->load()); }},
      {[&] { return surface().state != CopilotState::Paused; },
       [&] {
         EXPECT_FALSE(surface().paused);
         EXPECT_TRUE(model->requests().empty());
       }},
  });
}

TEST_F(CoachWorkerTest, AStopBeforeTheModelIsBuiltEndsWithoutAStatusFile) {
  state->coach_stopping->store(true);
  commands::run_coach_session(services, config, "goal", guard());
  EXPECT_EQ(models_built, 0);
  EXPECT_FALSE(fs::exists(control::status_path()));
  EXPECT_FALSE(fs::exists(control::pid_path()));
  EXPECT_FALSE(state->coach_active->load());
  EXPECT_EQ(surface().state, CopilotState::Off);
}

TEST_F(CoachWorkerTest, TheLoopPausesTwoHundredMillisecondsAndWritesTheStatusOnceASecond) {
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::string> written;
  services.sleep = [&](std::chrono::milliseconds d) {
    pauses.push_back(d);
    clock->advance(d);
    written.push_back(base::timefmt::format_rfc3339(control::read_session_status().updated_ts));
    if (pauses.size() == 11) state->coach_stopping->store(true);
  };
  commands::run_coach_session(services, config, "goal", guard());

  ASSERT_EQ(pauses.size(), 11u);
  for (auto d : pauses) EXPECT_EQ(d, std::chrono::milliseconds(200));
  // Written at the start, then by every fifth pass (one second).
  std::vector<std::size_t> changes;
  for (std::size_t i = 1; i < written.size(); ++i)
    if (written[i] != written[i - 1]) changes.push_back(i);
  EXPECT_EQ(changes, (std::vector<std::size_t>{5, 10}));

  // The end: stopped status, controls cleared, guard gone, surface off, HUD closed.
  const copilot::CopilotSessionStatus last = control::read_session_status();
  EXPECT_FALSE(last.active);
  EXPECT_FALSE(last.pid);
  EXPECT_EQ(last.health.state, CopilotState::Off);
  EXPECT_FALSE(fs::exists(control::pid_path()));
  EXPECT_FALSE(state->coach_active->load());
  EXPECT_EQ(surface().state, CopilotState::Off);
  EXPECT_EQ(nlohmann::json::parse(events_named("copilot:state").back())["state"], "Off");
}

TEST_F(CoachWorkerTest, TheStopFileEndsTheLoop) {
  run({{at_once, [] { ASSERT_TRUE(control::write_control_file(control::stop_path(), "stop")); }}},
      /*stop_after_script=*/false);
  EXPECT_EQ(pauses_after_script, 0) << "the next pass ends the loop";
  EXPECT_FALSE(fs::exists(control::stop_path()));
  EXPECT_FALSE(fs::exists(control::pid_path()));
  EXPECT_EQ(surface().state, CopilotState::Off);
}

TEST_F(CoachWorkerTest, TheSessionGoesWithTheRecordingItCoached) {
  bool recording = false;
  services.capture_running = [&] { return recording; };
  ASSERT_TRUE(shell.create_window({.label = "copilot-hud", .page = "copilot-hud.html"}));
  // Started before any recording: it waits, and lives on while one runs.
  run({{at_once, [&] { recording = true; }},
       {at_once,
        [&] {
          EXPECT_TRUE(state->coach_active->load()) << "a session waiting for its recording ended";
          recording = false;
        }}},
      /*stop_after_script=*/false);
  EXPECT_EQ(pauses_after_script, 0) << "the pass after the recording's end ends the session";
  EXPECT_FALSE(state->coach_active->load());
  EXPECT_EQ(surface().state, CopilotState::Off);
  EXPECT_FALSE(fs::exists(control::pid_path()));
  shell.run_posted();
  EXPECT_FALSE(shell.has_window("copilot-hud")) << "the HUD outlived the recording";
}

TEST_F(CoachWorkerTest, TheModelIsAskedAtTheServerAddressSavedInTheSettings) {
  test_support::LoopbackServer saved;
  std::atomic<int> asked{0};
  const auto answer = [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    res.set_content("{}", "application/json");
  };
  saved.server().Get(".*", answer);
  saved.server().Post(".*", answer);
  saved.start();
  // The environment names another server; the address the user saved is the one asked.
  test_support::ScopedEnv elsewhere{"OLLAMA_HOST", "http://127.0.0.1:9"};
  config.summarization.ollama_url = saved.url() + "/";
  services.make_model = nullptr;
  run({{[&] { return asked.load() > 0; }, [] {}}});
  EXPECT_GT(asked.load(), 0);
  EXPECT_NE(control::read_session_status().provider_selection.find("ollama"), std::string::npos);
}

TEST_F(CoachWorkerTest, AStopEndsTheSessionAtOnceWhileTheModelIsStillThinking) {
  model->hold();
  run({
      {at_once, [] { say("Can we ship on Friday?"); }},
      {[&] { return model->waiting() == 1; }, [] {}},
  });
  // No pass followed the stop, and the model's call was called off, not awaited.
  EXPECT_EQ(pauses_after_script, 0);
  EXPECT_EQ(model->waiting(), 0u);
  const copilot::CopilotSessionStatus last = control::read_session_status();
  EXPECT_FALSE(last.active);
  EXPECT_EQ(last.health.state, CopilotState::Off);
  EXPECT_FALSE(fs::exists(control::pid_path()));
  EXPECT_FALSE(state->coach_active->load());
  EXPECT_EQ(surface().state, CopilotState::Off);
}

TEST_F(CoachWorkerTest, EachFinalCarriesItsTimingIntoTheEnginesLatencyLog) {
  model->hold();
  std::uint64_t said = 0;
  run({
      {at_once,
       [&] {
         say("When do we ship?");
         said = events::latest_event_seq();
       }},
      // The model has been called; its answer comes 300 ms after the final was read.
      {[&] { return model->waiting() == 1; },
       [&] {
         clock->advance(std::chrono::milliseconds(300));
         model->release();
       }},
      {[&] { return !latency.empty() && latency.back().delivered_us.has_value(); }, [] {}},
  });
  ASSERT_EQ(latency.size(), 1u);
  const cc::LatencyRecord& record = latency.front();
  EXPECT_EQ(record.session_epoch, model->requests().front().session_epoch);
  EXPECT_EQ(record.evidence_revision, said);
  EXPECT_EQ(record.utterance_sequence, said);
  EXPECT_EQ(record.utterance_revision, said);
  EXPECT_EQ(record.submitted_us, 0u);
  EXPECT_EQ(record.model_call_us, 0u);
  EXPECT_EQ(record.delivered_us, 300'000u);
}

}  // namespace
}  // namespace orvane::desktop_coach::coach_worker_test
