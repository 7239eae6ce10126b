// The Coach surface's commands over a fake shell in a temporary home: what each one
// changes, which ones announce `copilot:state` (exactly once) and which stay silent,
// and what a failed start leaves behind. The worker is not run here: its spawn is
// caught.
#include "orvane/desktop_coach/coach_surface.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_coach::coach_surface_test {

using desktop_state::CopilotSurfaceState;

namespace {

namespace fs = std::filesystem;
namespace control = copilot_coach::control;
using copilot::CopilotState;
using desktop_test_support::FakeShell;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct CoachSurface : ::testing::Test {
  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (home / "data").string()};
  fs::path config = home / "config.toml";
  FakeShell shell;
  std::shared_ptr<desktop_state::AppState> state =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state(config::Config{}, config::Config{}, {}));
  std::vector<std::function<void()>> spawned;
  int refreshed = 0;
  commands::CoachServices services;

  CoachSurface() {
    fs::create_directories(home / "data");
    services.state = state;
    services.shell = [this] { return &shell; };
    services.settings = std::make_shared<const desktop_state::Settings>(config);
    services.refresh_capture_indicators = [this] { ++refreshed; };
    services.attachment_message = [] {
      return std::string("Waiting for a recording or live transcript to publish speech.");
    };
    services.live_status = [] { return live::live_transcript::LiveSessionStatus{}; };
    services.spawn = [this](std::function<void()> body) { spawned.push_back(std::move(body)); };
  }

  std::size_t states_emitted() const {
    std::size_t n = 0;
    for (const auto& e : shell.emitted()) n += e.event == "copilot:state";
    return n;
  }
  nlohmann::json last_state() const {
    const auto emitted = shell.emitted();
    for (auto it = emitted.rbegin(); it != emitted.rend(); ++it)
      if (it->event == "copilot:state") return nlohmann::json::parse(it->payload);
    return nullptr;
  }
  // A start the user lets show: this desktop cannot keep the HUD out of a screen share,
  // so each showing is asked first and answered OK here.
  CopilotSurfaceState started(std::optional<std::string> goal = std::nullopt) {
    auto answer = commands::start_copilot_surface(services, std::move(goal));
    EXPECT_TRUE(answer) << answer.error().text();
    EXPECT_TRUE(shell.answer_question(true)) << "no question was asked before the HUD showed";
    return answer.value_or(CopilotSurfaceState{});
  }
};


TEST_F(CoachSurface, TheStateIsWrittenAsEightKeysWithNullsForWhatIsMissing) {
  EXPECT_EQ(json::dump(json::write(state->coach_status->get())),
            R"({"active":false,"paused":false,"state":"Off","goal":"","detail":"Coach is off.","limitation":null,)"
            R"("nudge":null,"criticalNotificationsEnabled":false})");
}

TEST_F(CoachSurface, EachStateHasItsSentence) {
  const auto attachment = [] { return std::string("attached"); };
  const struct {
    CopilotState state;
    std::optional<std::string> limitation;
    std::string detail;
  } cases[] = {
      {CopilotState::Off, std::nullopt, "Coach is off."},
      {CopilotState::Arming, std::nullopt, "Loading meeting context and warming the local qwen3.5:4b model…"},
      {CopilotState::Listening, std::nullopt, "attached"},
      {CopilotState::Thinking, std::nullopt, "Considering the latest turn…"},
      {CopilotState::Nudge, std::nullopt, "Fresh advice from the latest transcript evidence."},
      {CopilotState::Paused, std::nullopt, "Coach paused. Recording and transcription continue."},
      {CopilotState::Degraded, std::nullopt, "Local coaching is temporarily limited; capture continues."},
      {CopilotState::Degraded, "history is gone", "history is gone"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(commands::coach_state_detail(c.state, "qwen3.5:4b", c.limitation, attachment), c.detail);
}

TEST_F(CoachSurface, WithoutASessionPauseAndResumeFailStopAndStatusAnswerAndNothingIsAnnounced) {
  EXPECT_EQ(desktop_coach::commands::pause_copilot_surface(services).error().text(), "Coach is not active.");
  EXPECT_EQ(desktop_coach::commands::resume_copilot_surface(services).error().text(), "Coach is not active.");
  EXPECT_EQ(desktop_coach::commands::stop_copilot_surface(services)->state, CopilotState::Off);
  EXPECT_EQ(desktop_coach::commands::coach_surface_status(services).detail, "Coach is off.");
  EXPECT_FALSE(fs::exists(control::stop_path()));
  EXPECT_FALSE(fs::exists(control::pause_path()));
  EXPECT_FALSE(state->coach_stopping->load());
  EXPECT_EQ(states_emitted(), 0u);
}

TEST_F(CoachSurface, AStartArmsOnceOpensTheHudAndASecondStartOnlyReopensIt) {
  // Left over from an earlier session: the start clears them.
  control::write_control_file(control::stop_path(), "stop").value();
  control::write_control_file(control::pause_path(), "paused").value();
  state->coach_stopping->store(true);

  const CopilotSurfaceState arming = started("   ");
  EXPECT_EQ(arming.state, CopilotState::Arming);
  EXPECT_TRUE(arming.active);
  EXPECT_EQ(arming.goal, commands::default_meeting_goal);
  EXPECT_EQ(arming.detail, "Loading meeting context and warming the local qwen3.5:4b model…");
  EXPECT_EQ(states_emitted(), 1u);
  EXPECT_EQ(last_state()["state"], "Arming");
  EXPECT_TRUE(shell.has_window("copilot-hud"));
  EXPECT_TRUE(state->coach_active->load());
  EXPECT_FALSE(state->coach_stopping->load());
  EXPECT_FALSE(fs::exists(control::stop_path()));
  EXPECT_FALSE(fs::exists(control::pause_path()));
  const auto held = storage::pid::holder(control::pid_path());
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->ours);
  EXPECT_EQ(spawned.size(), 1u);
  EXPECT_EQ(refreshed, 1);

  // The HUD closed meanwhile; a second start brings it back (asked again) and changes
  // nothing else.
  ASSERT_TRUE(shell.close_window("copilot-hud"));
  EXPECT_EQ(started("another goal"), arming);
  EXPECT_TRUE(shell.has_window("copilot-hud"));
  EXPECT_EQ(spawned.size(), 1u);
  EXPECT_EQ(states_emitted(), 1u);
  EXPECT_EQ(shell.questions().size(), 2u);
}

TEST_F(CoachSurface, TheHudShowsOnlyOnceTheUserSaidSoWhereItCannotBeHiddenFromAScreenShare) {
  const auto arming = desktop_coach::commands::start_copilot_surface(services, std::nullopt);
  ASSERT_TRUE(arming) << arming.error().text();
  EXPECT_EQ(arming->state, CopilotState::Arming);
  ASSERT_EQ(shell.questions().size(), 1u);
  EXPECT_EQ(shell.questions()[0].first, "Show Coach?");
  EXPECT_NE(shell.questions()[0].second.find("cannot keep it out of a screen share"), std::string::npos);
  // Held while the question is open: nothing shows and no worker runs yet.
  EXPECT_FALSE(shell.has_window("copilot-hud"));
  EXPECT_TRUE(spawned.empty());
  EXPECT_TRUE(fs::exists(control::pid_path()));

  // Cancel: the session ends as if it never started, and the next start can follow.
  ASSERT_TRUE(shell.answer_question(false));
  EXPECT_FALSE(state->coach_active->load());
  EXPECT_EQ(last_state()["state"], "Off");
  EXPECT_FALSE(fs::exists(control::pid_path()));
  EXPECT_FALSE(shell.has_window("copilot-hud"));
  EXPECT_TRUE(spawned.empty());
  EXPECT_EQ(started().state, CopilotState::Arming);
  EXPECT_TRUE(shell.has_window("copilot-hud"));
  EXPECT_EQ(spawned.size(), 1u);

  // A question that cannot be put is a refusal, with nothing left held.
  commands::finish_coach_session(services);
  shell.fail_label("ask_ok_cancel");
  spawned.clear();
  const auto unasked = desktop_coach::commands::start_copilot_surface(services, std::nullopt);
  ASSERT_FALSE(unasked);
  EXPECT_EQ(unasked.error().text(), "Could not ask before showing the Coach HUD: ask_ok_cancel failed");
  EXPECT_FALSE(state->coach_active->load());
  EXPECT_TRUE(spawned.empty());

  // Where the HUD can be kept out of a screen share it shows at once.
  FakeShell hiding;
  hiding.set_can_hide_from_screen_share(true);
  services.shell = [&hiding] { return &hiding; };
  fs::remove(control::pid_path());
  ASSERT_TRUE(desktop_coach::commands::start_copilot_surface(services, std::nullopt));
  EXPECT_TRUE(hiding.questions().empty());
  EXPECT_TRUE(hiding.has_window("copilot-hud"));
  EXPECT_EQ(spawned.size(), 1u);
}

TEST_F(CoachSurface, AFailingHudEndsTheStartOffWithTheFlagAndThePidFileReleased) {
  std::vector<std::pair<std::string, std::string>> notices;
  services.notify = [&](std::string_view title, std::string_view body) { notices.emplace_back(title, body); };
  shell.fail_label("copilot-hud");
  // The start answered while the question was open; the failure comes after OK, as a notice.
  ASSERT_TRUE(desktop_coach::commands::start_copilot_surface(services, "Close the deal"));
  ASSERT_TRUE(shell.answer_question(true));
  EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{
                         {"Coach", "Could not open the Coach HUD: cannot build copilot-hud"}}));
  EXPECT_FALSE(state->coach_active->load());
  const CopilotSurfaceState now = commands::coach_surface_status(services);
  EXPECT_EQ(now.state, CopilotState::Off);
  EXPECT_FALSE(now.active);
  EXPECT_EQ(now.goal, "");
  EXPECT_FALSE(fs::exists(control::pid_path()));
  EXPECT_TRUE(spawned.empty());
  EXPECT_EQ(last_state()["state"], "Off");

  // Nothing is left held: the next start goes through.
  FakeShell working;
  services.shell = [&working] { return &working; };
  ASSERT_TRUE(desktop_coach::commands::start_copilot_surface(services, std::nullopt));
  ASSERT_TRUE(working.answer_question(true));
  EXPECT_TRUE(working.has_window("copilot-hud"));
  EXPECT_EQ(spawned.size(), 1u);
}

TEST_F(CoachSurface, StartsThatAreRefusedChangeNothing) {
  const auto refused = [&](std::string_view why) {
    SCOPED_TRACE(why);
    EXPECT_FALSE(state->coach_active->load());
    EXPECT_EQ(desktop_coach::commands::coach_surface_status(services).state, CopilotState::Off);
    EXPECT_FALSE(shell.has_window("copilot-hud"));
    EXPECT_TRUE(spawned.empty());
    EXPECT_EQ(states_emitted(), 0u);
  };
  std::ofstream(config) << "[copilot]\nfast_provider = \" cloud \"\n";
  EXPECT_EQ(desktop_coach::commands::start_copilot_surface(services, std::nullopt).error().text(),
            "Cloud Coach is disabled. Contract v1 uses the local Ollama provider.");
  refused("cloud");

  fs::remove(config);
  services.live_status = [] {
    live::live_transcript::LiveSessionStatus s;
    s.recording_sidecar_disabled = true;
    return s;
  };
  const auto no_live = desktop_coach::commands::start_copilot_surface(services, std::nullopt);
  ASSERT_FALSE(no_live);
  EXPECT_TRUE(no_live.error().text().starts_with("The current recording runs without live text")) << no_live.error().text();
  refused("live text off");

  // Another process holds the session guard (here: this one, through `pellum coach`'s files).
  services.live_status = [] { return live::live_transcript::LiveSessionStatus{}; };
  auto other = control::create_session_guard();
  ASSERT_TRUE(other);
  const auto locked = desktop_coach::commands::start_copilot_surface(services, std::nullopt);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().text().starts_with("Another Coach session is active or its lock is unavailable: "))
      << locked.error().text();
  refused("guard");
}

TEST_F(CoachSurface, PauseResumeAndDismissEachAnnounceOnce) {
  started();
  std::size_t before = states_emitted();
  const auto paused = desktop_coach::commands::pause_copilot_surface(services);
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->state, CopilotState::Paused);
  EXPECT_TRUE(paused->paused);
  EXPECT_EQ(read(control::pause_path()), "paused");
  EXPECT_TRUE(state->copilot_paused->load());
  EXPECT_EQ(states_emitted(), ++before);

  // A limitation shows again on resume, as the detail.
  state->coach_status->with(
      [](CopilotSurfaceState& s) { s.limitation = "Meeting history is unavailable."; });
  const auto resumed = desktop_coach::commands::resume_copilot_surface(services);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->state, CopilotState::Degraded);
  EXPECT_EQ(resumed->detail, "Meeting history is unavailable.");
  EXPECT_FALSE(fs::exists(control::pause_path()));
  EXPECT_FALSE(state->copilot_paused->load());
  EXPECT_EQ(states_emitted(), ++before);

  state->coach_status->with([](CopilotSurfaceState& s) { s.limitation.reset(); });
  EXPECT_EQ(desktop_coach::commands::resume_copilot_surface(services)->detail,
            "Waiting for a recording or live transcript to publish speech.");

  // A nudge on show is cleared, once, and the session goes on.
  before = states_emitted();
  state->coach_status->with([](CopilotSurfaceState& s) {
    s.state = CopilotState::Nudge;
    s.nudge = copilot::Nudge{};
  });
  const CopilotSurfaceState dismissed = commands::dismiss_copilot_nudge(services);
  EXPECT_EQ(dismissed.state, CopilotState::Listening);
  EXPECT_FALSE(dismissed.nudge);
  EXPECT_EQ(states_emitted(), before + 1);
  EXPECT_FALSE(state->coach_stopping->load());
}

TEST_F(CoachSurface, DismissWithNoNudgeOnShowClosesCoachInEveryState) {
  struct Case {
    const char* name;
    CopilotState state;
    bool with_nudge;  // kept, but not on show in this state
  };
  for (const Case& c : {Case{"listening", CopilotState::Listening, false}, Case{"paused", CopilotState::Paused, true},
                        Case{"degraded", CopilotState::Degraded, true}}) {
    SCOPED_TRACE(c.name);
    started();
    state->coach_status->with([&](CopilotSurfaceState& s) {
      s.state = c.state;
      if (c.with_nudge) s.nudge = copilot::Nudge{};
    });
    commands::dismiss_copilot_nudge(services);
    // The session is asked to stop (its end turns it off); the card goes at once.
    EXPECT_TRUE(state->coach_stopping->load());
    EXPECT_EQ(read(control::stop_path()), "stop");
    shell.run_posted();
    EXPECT_FALSE(shell.has_window("copilot-hud"));
    commands::finish_coach_session(services);
    fs::remove(control::stop_path());
    spawned.clear();
  }
  // A card left on screen with no session closes too, and nothing is written.
  ASSERT_TRUE(shell.create_window({.label = "copilot-hud", .page = "copilot-hud.html"}));
  state->coach_stopping->store(false);
  EXPECT_EQ(commands::dismiss_copilot_nudge(services).state, CopilotState::Off);
  shell.run_posted();
  EXPECT_FALSE(shell.has_window("copilot-hud"));
  EXPECT_FALSE(fs::exists(control::stop_path()));
  EXPECT_FALSE(state->coach_stopping->load());
}

TEST_F(CoachSurface, StopAsksByFlagAndFileAndAnswersAtOnce) {
  started();
  const std::size_t before = states_emitted();
  const auto stopped = desktop_coach::commands::stop_copilot_surface(services);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->state, CopilotState::Arming);  // the worker turns it off
  EXPECT_TRUE(state->coach_stopping->load());
  EXPECT_EQ(read(control::stop_path()), "stop");
  EXPECT_EQ(states_emitted(), before);
}

TEST_F(CoachSurface, TheCriticalSwitchIsSavedThenShownAndAMalformedFileIsLeftAlone) {
  const auto on = desktop_coach::commands::set_copilot_critical_notifications(services, true);
  ASSERT_TRUE(on) << on.error().text();
  EXPECT_TRUE(on->critical_notifications_enabled);
  EXPECT_TRUE(state->coach_critical_notifications->load());
  EXPECT_TRUE(config::Config::load_from(config).notifications.copilot_critical_enabled);
  EXPECT_EQ(states_emitted(), 1u);

  std::ofstream(config) << "[notifications\ncopilot_critical_enabled = true\n";
  const auto refused = desktop_coach::commands::set_copilot_critical_notifications(services, false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Failed to save config: Pellum config exists but is malformed"))
      << refused.error().text();
  EXPECT_EQ(read(config), "[notifications\ncopilot_critical_enabled = true\n");
  EXPECT_TRUE(state->coach_critical_notifications->load());
  EXPECT_EQ(states_emitted(), 1u);
}

TEST_F(CoachSurface, TheSessionsEndTurnsEverythingOffAndClosesTheHud) {
  started();
  state->copilot_paused->store(true);
  state->coach_critical_notifications->store(true);
  commands::finish_coach_session(services);
  EXPECT_FALSE(state->coach_active->load());
  EXPECT_FALSE(state->copilot_paused->load());
  EXPECT_EQ(last_state()["state"], "Off");
  EXPECT_EQ(last_state()["criticalNotificationsEnabled"], true);
  EXPECT_TRUE(shell.has_window("copilot-hud"));
  shell.run_posted();  // the close runs on the main thread
  EXPECT_FALSE(shell.has_window("copilot-hud"));
  EXPECT_EQ(refreshed, 2);
}

}  // namespace
}  // namespace orvane::desktop_coach::coach_surface_test
