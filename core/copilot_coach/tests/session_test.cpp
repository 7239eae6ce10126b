// One Coach session through its hooks alone, as a program other than the command line
// runs it: with no usable model it records that setup is needed and says nothing; a
// second session is refused while one holds the lock; a session stopped by its program
// says its lines in order and leaves the status file off. With the program's own model,
// lock, clock and pause (the desktop's way), the session follows the event log, hands
// the engine's outputs and its latency log to the program, obeys a stop asked before it
// began, and clears the controls even when its last status cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/copilot_coach/session.hpp"
#include "orvane/events/log.hpp"
#include "orvane/test_support/env.hpp"
#include "provider_stub.hpp"
#include "scripted_model.hpp"

namespace orvane::copilot_coach {
namespace session_test {

namespace fs = std::filesystem;

class CoachSession : public ::testing::Test {
 protected:
  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", (home / "data").string()};
  test_support::ScopedEnv config_env{"ORVANE_CONFIG_PATH", (home / "config.toml").string()};
  test_support::ProviderStub stub;
  std::vector<std::string> said;
  SessionRequest request{.goal = "close the deal", .surface = "stdout"};
  SessionHooks hooks;
  config::Config config;

  CoachSession() {
    fs::create_directories(home / "data");
    stub.answer_always({200, "{}"});
    hooks.say = [this](std::string_view line) { said.emplace_back(line); };
    config.copilot.history_grounding = false;
  }
};

TEST_F(CoachSession, WithoutAUsableModelSetupIsNeededAndNothingIsHeld) {
  const test_support::ScopedEnv host("OLLAMA_HOST", "http://192.0.2.1:11434");  // off this computer: refused
  auto outcome = run_session(request, config, hooks);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->end, SessionEnd::SetupNeeded);
  ASSERT_TRUE(outcome->setup_needed);
  EXPECT_TRUE(said.empty());
  const auto status = control::read_session_status();
  EXPECT_FALSE(status.active);
  EXPECT_EQ(status.goal, "close the deal");
  EXPECT_TRUE(status.setup_needed);
  EXPECT_FALSE(fs::exists(control::pid_path()));
}

TEST_F(CoachSession, ASecondSessionIsRefusedWhileOneHoldsTheLock) {
  const test_support::ScopedEnv host("OLLAMA_HOST", stub.url() + "/");
  auto held = control::create_session_guard();
  ASSERT_TRUE(held);
  auto refused = run_session(request, config, hooks);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Coach is already running. Stop it before starting another session");
  EXPECT_TRUE(said.empty());
}

TEST_F(CoachSession, StoppedByItsProgramItSaysItsLinesAndEndsOff) {
  const test_support::ScopedEnv host("OLLAMA_HOST", stub.url() + "/");
  bool listening = false;
  hooks.watch_stop = [](const std::shared_ptr<std::atomic<bool>>& stop) -> std::expected<void, IoError> {
    stop->store(true);
    return {};
  };
  hooks.listening = [&] { listening = true; };
  auto outcome = run_session(request, config, hooks);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->end, SessionEnd::Stopped);
  EXPECT_TRUE(listening);
  const std::vector<std::string> expected = {"Coach is getting ready...",
                                             "Coach is waiting for a recording to start.",
                                             "Coaching on completed sentences (a bit slower).",
                                             "Coach is on for this meeting only.",
                                             "Coach stopped. Your recording was not changed."};
  EXPECT_EQ(said, expected);
  const auto status = control::read_session_status();
  EXPECT_FALSE(status.active);
  EXPECT_EQ(status.surface, "stdout");
  EXPECT_EQ(status.health.state, copilot::CopilotState::Off);
}

// A session run the way the desktop runs it, its pauses driving the test's script.
class ProgramsOwnSession : public CoachSession {
 protected:
  std::shared_ptr<scripted::ScriptedModel> model = std::make_shared<scripted::ScriptedModel>();
  std::shared_ptr<FakeCopilotClock> clock = std::make_shared<FakeCopilotClock>();
  bool stop = false;
  int pauses = 0;

  ProgramsOwnSession() {
    request.surface = "hud";
    request.event_log_only = true;
    request.live = true;  // never honoured while following the event log alone
    request.model = model;
    request.provider_selection = "the program's own";
    request.brief = "## People\n- Dana";
    request.status_optional = true;
    auto guard = control::create_session_guard();
    EXPECT_TRUE(guard);
    if (guard) request.guard = std::make_shared<storage::PidGuard>(std::move(*guard));
    hooks.clock = clock;
    hooks.stop_asked = [this] { return stop; };
    hooks.listening_text = [] { return std::string("Following the live transcript."); };
  }
};

void say(std::string text) {
  events::LiveUtteranceFinal final;
  final.source = "mic";
  final.text = std::move(text);
  ASSERT_TRUE(events::append_event_strict(final));
}

TEST_F(ProgramsOwnSession, FollowsTheLogAndHandsTheEngineToTheProgram) {
  std::vector<copilot::Nudge> shown;
  std::vector<bool> paused;
  std::vector<copilot::CopilotState> states;
  std::vector<LatencyRecord> latency;
  std::uint64_t said = 0;
  hooks.show_nudge = [&](const copilot::Nudge& nudge) {
    shown.push_back(nudge);
    return true;
  };
  hooks.pause_changed = [&](bool p) { paused.push_back(p); };
  hooks.engine_output = [&](const CopilotEvent& event) {
    EXPECT_FALSE(std::holds_alternative<runner_event::NudgeShown>(event));
    if (const auto* changed = std::get_if<runner_event::State>(&event)) states.push_back(changed->state);
  };
  hooks.passed = [&](const CopilotRunner& engine) { latency = engine.latency_records(); };
  hooks.pause = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, std::chrono::milliseconds(200));
    ++pauses;
    if (pauses == 1) {
      const auto status = control::read_session_status();
      EXPECT_TRUE(status.active);
      EXPECT_EQ(status.surface, "hud");
      EXPECT_EQ(status.provider_selection, "the program's own");
      EXPECT_EQ(status.capture_attachment, "Following the live transcript.");
      EXPECT_EQ(status.model_locality, "LocalService");
      model->hold();
      say("When do we ship?");
      said = events::latest_event_seq();
    } else if (pauses == 2) {
      ASSERT_TRUE(model->wait_for_waiting(1));
      // The answer comes 300 ms after the final was read.
      clock->advance(std::chrono::milliseconds(300));
      model->release();
    } else if (shown.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the engine answers meanwhile
      if (pauses > 20000) stop = true;
    } else if (paused.empty()) {
      ASSERT_TRUE(control::write_control_file(control::pause_path(), "paused"));
    } else {
      stop = true;
    }
  };
  auto outcome = run_session(request, config, hooks);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->end, SessionEnd::Stopped);

  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.front().evidence_utterance_sequence, said);
  EXPECT_EQ(paused, std::vector<bool>{true});
  EXPECT_NE(std::find(states.begin(), states.end(), copilot::CopilotState::Thinking), states.end());
  ASSERT_EQ(model->requests().size(), 1u);
  const copilot::CopilotRequest asked = model->requests().front();
  EXPECT_EQ(asked.battle_card, "## People\n- Dana");
  EXPECT_EQ(asked.evidence_revision, said);
  EXPECT_EQ(asked.evidence_utterance_revision, said);
  // The final's timing reached the latency log: read, called at once, answered 300 ms on.
  ASSERT_EQ(latency.size(), 1u);
  EXPECT_EQ(latency.front().session_epoch, asked.session_epoch);
  EXPECT_EQ(latency.front().utterance_sequence, said);
  EXPECT_EQ(latency.front().submitted_us, 0u);
  EXPECT_EQ(latency.front().model_call_us, 0u);
  EXPECT_EQ(latency.front().delivered_us, 300'000u);
  // The program's lock is the program's to release (so the status still reads as
  // active); the session has recorded itself off and cleared the controls.
  EXPECT_TRUE(fs::exists(control::pid_path()));
  EXPECT_FALSE(fs::exists(control::pause_path()));
  EXPECT_EQ(control::read_session_status().health.state, copilot::CopilotState::Off);
}

TEST_F(ProgramsOwnSession, AStopAskedBeforeItBeganIsObeyed) {
  // The program cleared the controls when it claimed the lock; a stop since then stays.
  ASSERT_TRUE(control::write_control_file(control::stop_path(), "stop"));
  hooks.pause = [&](std::chrono::milliseconds) { ++pauses; };
  auto outcome = run_session(request, config, hooks);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(pauses, 0);
  EXPECT_FALSE(fs::exists(control::stop_path()));
  EXPECT_TRUE(model->requests().empty());
}

TEST_F(ProgramsOwnSession, TheControlsAreClearedWhenTheLastStatusCannotBeWritten) {
  hooks.pause = [&](std::chrono::milliseconds) {
    ASSERT_TRUE(control::write_control_file(control::pause_path(), "paused"));
    fs::remove(control::status_path());
    fs::create_directories(control::status_path() / "in-the-way");
    stop = true;
  };
  auto outcome = run_session(request, config, hooks);
  ASSERT_FALSE(outcome);
  EXPECT_FALSE(fs::exists(control::pause_path()));
}

}  // namespace session_test
}  // namespace orvane::copilot_coach
