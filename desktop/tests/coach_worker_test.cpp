// The Coach worker over a scripted model and a real event log in a temporary data
// directory: what reaches the engine (only finals appended after the start, in a
// bounded window), how its outputs show on the surface, the pause and stop files, and
// the 200 ms loop on a fake clock. Passes are driven one at a time; the engine answers
// on its own threads, so a test runs passes until its answer shows (bounded).
#include "orvane/desktop/coach_worker.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/events/log.hpp"
#include "orvane/test_support/env.hpp"
#include "scripted_model.hpp"

namespace orvane::desktop::coach_worker_test {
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

struct CoachWorkerTest : ::testing::Test {
  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (home / "data").string()};
  FakeShell shell;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(make_app_state(config::Config{}, config::Config{}, {}));
  std::shared_ptr<cc::scripted::ScriptedModel> model = std::make_shared<cc::scripted::ScriptedModel>();
  std::shared_ptr<cc::FakeCopilotClock> clock = std::make_shared<cc::FakeCopilotClock>();
  std::vector<std::pair<std::string, std::string>> notices;
  int models_built = 0;
  std::optional<std::string> history_error;
  commands::CoachServices services;
  config::Config config;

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
    state->coach_active->store(true);
  }

  std::unique_ptr<commands::CoachWorker> worker(std::string goal = "Agree on the launch date") {
    auto guard = control::create_session_guard();
    EXPECT_TRUE(guard);
    return std::make_unique<commands::CoachWorker>(services, config, std::move(goal),
                                                   std::make_shared<storage::PidGuard>(std::move(*guard)));
  }

  // Passes until `done` holds, with a short real pause between them: the engine's
  // threads answer meanwhile.
  template <class Pred>
  bool passes_until(commands::CoachWorker& w, Pred done) {
    for (int i = 0; i < 4000; ++i) {
      if (!w.pass()) return false;
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::vector<std::string> events_named(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& e : shell.emitted())
      if (e.event == name) out.push_back(e.payload);
    return out;
  }
  CopilotSurfaceState surface() const { return state->coach_status->get(); }
};

TEST_F(CoachWorkerTest, OnlyFinalsAfterTheStartReachTheEngineInABoundedWindow) {
  say("Said before Coach started.");
  auto w = worker();
  ASSERT_TRUE(w->start_up());
  const std::uint64_t start = w->cursor();
  EXPECT_GE(start, 1u);

  say("   \t ");
  ASSERT_TRUE(w->pass());
  EXPECT_EQ(w->cursor(), start + 1) << "a blank final moves the cursor";
  EXPECT_TRUE(w->window().entries().empty());

  for (int i = 1; i <= 25; ++i) say(fmt::format("Utterance {}", i));
  ASSERT_TRUE(w->pass());
  ASSERT_EQ(w->window().entries().size(), 24u);
  EXPECT_EQ(w->window().entries().front().text, "Utterance 2");
  const copilot::CopilotUtterance& last = w->window().entries().back();
  EXPECT_EQ(last.text, "Utterance 25");
  EXPECT_EQ(last.utterance_sequence, start + 26);
  EXPECT_EQ(last.revision, start + 26);
  EXPECT_EQ(last.source, "mic");
  EXPECT_EQ(last.offset_ms, 1500u);
  EXPECT_FALSE(last.speaker_verified);

  ASSERT_TRUE(model->wait_for_requests(1));
  for (const copilot::CopilotRequest& r : model->requests()) {
    for (const auto& u : r.transcript) EXPECT_NE(u.text, "Said before Coach started.");
    EXPECT_EQ(r.battle_card, "## People\n- Dana");
    EXPECT_EQ(r.strategy_state.rendered, "No slow-lane strategy has been established yet.");
    EXPECT_EQ(r.evidence_utterance_sequence, r.evidence_revision);
    EXPECT_EQ(r.goal, "Agree on the launch date");
  }

  // Over 6,000 bytes in all: trimmed from the oldest until it fits; one utterance
  // longer than that alone leaves nothing.
  say(std::string(3000, 'a'));
  say(std::string(2990, 'b'));
  ASSERT_TRUE(w->pass());
  std::size_t bytes = 0;
  for (const auto& u : w->window().entries()) bytes += u.text.size();
  EXPECT_LE(bytes, 6000u);
  EXPECT_EQ(w->window().entries().front().text, std::string(3000, 'a'));
  say(std::string(6001, 'c'));
  ASSERT_TRUE(w->pass());
  EXPECT_TRUE(w->window().entries().empty());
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
    auto w = worker();
    ASSERT_TRUE(w->start_up());
    EXPECT_EQ(surface().limitation, c.limitation);
    EXPECT_EQ(surface().detail, "Meeting context ready. Warming the local qwen3.5:4b model…");

    const copilot::CopilotSessionStatus status = control::read_session_status();
    EXPECT_TRUE(status.active);
    EXPECT_EQ(status.surface, "hud");
    EXPECT_EQ(status.goal, "Agree on the launch date");
    EXPECT_EQ(status.cursor, w->cursor());
    EXPECT_EQ(status.provider_selection, "desktop HUD selected ollama / scripted-model");
    EXPECT_EQ(status.capture_attachment, "Waiting for a recording or live transcript to publish speech.");
    EXPECT_FALSE(status.setup_needed);

    say("Shall we pick a date?");
    ASSERT_TRUE(passes_until(*w, [&] { return !model->requests().empty(); }));
    const copilot::CopilotRequest r = model->requests().front();
    EXPECT_EQ(r.battle_card, c.card);
    EXPECT_EQ(r.meeting_mode, c.parsed);
    w->end();
  }
}

TEST_F(CoachWorkerTest, NudgesShowAndAlertFailuresDegradeAndTheNextNudgeClearsOnlyTheModelsLimitation) {
  history_error = "no index";
  model->push({{}, std::unexpected(cc::ModelError{"connection refused", cc::ModelErrorKind::Unavailable})});
  model->push({{}, copilot::NudgeDraft{copilot::NudgeKind::Watch, "They have not agreed yet.", "risk"}});
  state->coach_critical_notifications->store(true);
  auto w = worker();
  ASSERT_TRUE(w->start_up());
  const std::string history = *surface().limitation;

  say("We are not sure about the date.");
  // The history limitation alone already shows a listening engine as Degraded.
  const std::string failed = "Local model is unavailable; capture continues (connection refused).";
  ASSERT_TRUE(passes_until(*w, [&] { return surface().detail == failed; }));
  EXPECT_EQ(surface().state, CopilotState::Degraded);
  EXPECT_EQ(surface().limitation, surface().detail);

  // The HUD is open and shown: no alert.
  ASSERT_TRUE(shell.create_window(desktop::copilot_hud_window(std::nullopt)));
  say("Maybe next month then.");
  ASSERT_TRUE(passes_until(*w, [&] { return !events_named("copilot:nudge").empty(); }));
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
  w->end();
}

TEST_F(CoachWorkerTest, AWatchNudgeWithTheHudClosedIsAlsoANotification) {
  model->push({{}, copilot::NudgeDraft{copilot::NudgeKind::Watch, "Budget was never confirmed.", "risk"}});
  state->coach_critical_notifications->store(true);
  auto w = worker();
  ASSERT_TRUE(w->start_up());
  say("Let's wrap up.");
  ASSERT_TRUE(passes_until(*w, [&] { return !notices.empty(); }));
  EXPECT_EQ(notices.front().first, "Pellum noticed something");
  EXPECT_EQ(notices.front().second, "Budget was never confirmed.");
}

TEST_F(CoachWorkerTest, ThePauseFileFromATerminalPausesAndResumesWithinOnePass) {
  auto w = worker();
  ASSERT_TRUE(w->start_up());
  ASSERT_TRUE(control::write_control_file(control::pause_path(), "paused"));
  ASSERT_TRUE(w->pass());
  EXPECT_TRUE(state->copilot_paused->load());
  ASSERT_TRUE(passes_until(*w, [&] { return surface().state == CopilotState::Paused; }));
  EXPECT_TRUE(surface().paused);

  // While paused, speech reaches no model.
  say("Anything said now is not coached.");
  ASSERT_TRUE(w->pass());
  ASSERT_TRUE(control::request_resume());
  ASSERT_TRUE(w->pass());
  EXPECT_FALSE(state->copilot_paused->load());
  ASSERT_TRUE(passes_until(*w, [&] { return surface().state != CopilotState::Paused; }));
  EXPECT_FALSE(surface().paused);
  EXPECT_TRUE(model->requests().empty());
}

TEST_F(CoachWorkerTest, AStopBeforeTheModelIsBuiltEndsWithoutAStatusFile) {
  state->coach_stopping->store(true);
  commands::run_coach_session(services, config, "goal", [] {
    auto guard = control::create_session_guard();
    return std::make_shared<storage::PidGuard>(std::move(*guard));
  }());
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
  auto guard = control::create_session_guard();
  ASSERT_TRUE(guard);
  commands::run_coach_session(services, config, "goal", std::make_shared<storage::PidGuard>(std::move(*guard)));

  ASSERT_EQ(pauses.size(), 11u);
  for (auto d : pauses) EXPECT_EQ(d, std::chrono::milliseconds(200));
  // Written at the start and by the first pass, then every fifth pass (one second).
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
  auto w = worker();
  ASSERT_TRUE(w->start_up());
  ASSERT_TRUE(w->pass());
  ASSERT_TRUE(control::write_control_file(control::stop_path(), "stop"));
  EXPECT_FALSE(w->pass());
  w->end();
  EXPECT_FALSE(fs::exists(control::stop_path()));
  EXPECT_FALSE(fs::exists(control::pid_path()));
}

}  // namespace
}  // namespace orvane::desktop::coach_worker_test
