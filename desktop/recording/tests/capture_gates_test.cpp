// The capture gates: each gate's refusals in the order it checks them, every flag left
// as it was found after a refusal, the claim made on a pass, and the shortcut-capture
// deadline that suppresses hotkeys until the page clears it or it runs out.
#include "orvane/desktop_recording/capture_gates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "orvane/base/captures.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_recording/recording_blocker.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/desktop_recording/recording_extras.hpp"

namespace orvane::desktop_recording::shortcut_manager {
namespace {

using namespace std::chrono_literals;

// One gate's world: the state's flags, the deadline and the outside checks, which
// answer what the case sets.
struct GateRig {
  ShortcutCaptureUntil until;
  desktop_state::AppState state = desktop_state::make_app_state({}, {}, {});
  GateClock::time_point now = GateClock::time_point{} + 1000s;
  std::optional<std::string> blocker;
  bool recording_elsewhere = false;
  bool dictation_elsewhere = false;
  int mic_tests_stopped = 0;
  GateChecks checks;

  GateRig() {
    checks.recording_blocker = [this](const desktop_state::AppState&) { return blocker; };
    checks.update_install_blocker = [this](const desktop_state::AppState&) { return blocker; };
    checks.recording_elsewhere = [this] { return recording_elsewhere; };
    checks.dictation_elsewhere = [this] { return dictation_elsewhere; };
    checks.stop_dictation_mic_test = [this] { ++mic_tests_stopped; };
  }

  std::vector<bool> flags() const {
    return {state.recording_active->load(),      state.recording_starting->load(),
            state.processing_active->load(),     state.dictation_active->load(),
            state.live_transcript_active->load(), state.voice_session_active->load(),
            state.coach_active->load(),          state.update_installing->load()};
  }
};

using Gate = std::function<GateRefusal(GateRig&)>;

struct Step {
  const char* name;
  std::function<void(GateRig&)> arrange;
  std::string refusal;
};

const desktop_state::Flag replaced_token = std::make_shared<std::atomic<bool>>(false);

// The steps every gate starts with.
std::vector<Step> with_shortcut_steps(std::vector<Step> own) {
  std::vector<Step> steps = {
      {"choosing a shortcut", [](GateRig& r) { r.until.deadline = r.now + 1s; }, std::string(choosing_shortcut_refusal)},
      {"shortcut replaced", [](GateRig&) { current_shortcut_token = replaced_token; },
       std::string(shortcut_replaced_refusal)},
  };
  steps.insert(steps.end(), own.begin(), own.end());
  return steps;
}

// With every step from `i` on arranged, the gate answers step `i`'s sentence and
// changes no flag; with none, it passes.
void expect_refusals_in_order(const Gate& gate, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].name);
    GateRig rig;
    for (std::size_t j = i; j < steps.size(); ++j) steps[j].arrange(rig);
    const auto before = rig.flags();
    EXPECT_EQ(gate(rig), steps[i].refusal);
    EXPECT_EQ(rig.flags(), before);
    current_shortcut_token = nullptr;
  }
}

TEST(CaptureGates, CaptureActionRefusesInOrderAndClaimsTheCapture) {
  const Gate gate = [](GateRig& r) { return gate_capture_action(r.until, r.state, r.checks, r.now); };
  expect_refusals_in_order(gate, with_shortcut_steps({
                                     {"blocked", [](GateRig& r) { r.blocker = "Live transcript in progress"; },
                                      "Live transcript in progress"},
                                 }));
  GateRig rig;
  rig.state.auto_record_app->set("zoom.us");
  EXPECT_EQ(gate(rig), std::nullopt);
  EXPECT_TRUE(rig.state.recording_starting->load());
  EXPECT_EQ(rig.state.auto_record_app->get(), std::nullopt);
  // The claim itself refuses a second start even when the blocker has not caught up.
  EXPECT_EQ(gate(rig), "Already recording");
}

TEST(CaptureGates, DictationRefusesInOrderAndGivesBackItsClaimToAnotherProcess) {
  const Gate gate = [](GateRig& r) { return gate_dictation_start(r.until, r.state, r.checks, r.now); };
  expect_refusals_in_order(
      gate, with_shortcut_steps({
                {"installing", [](GateRig& r) { r.state.update_installing->store(true); },
                 "Pellum is installing an update. Try again when it finishes."},
                {"recording elsewhere", [](GateRig& r) { r.recording_elsewhere = true; },
                 "Recording in progress \u2014 stop recording before dictating"},
                {"voice", [](GateRig& r) { r.state.voice_session_active->store(true); },
                 "Voice is running \u2014 close it before dictating"},
                {"live transcript", [](GateRig& r) { r.state.live_transcript_active->store(true); },
                 "Live transcript in progress \u2014 stop it before dictating"},
                {"dictating", [](GateRig& r) { r.state.dictation_active->store(true); },
                 "Dictation is already in progress."},
                {"another process", [](GateRig& r) { r.dictation_elsewhere = true; },
                 "Dictation is running in another Pellum process."},
            }));
  GateRig rig;
  EXPECT_EQ(gate(rig), std::nullopt);
  EXPECT_TRUE(rig.state.dictation_active->load());
}

TEST(CaptureGates, LiveTranscriptRefusesInOrderAndStopsTheMicrophoneTestFirst) {
  const Gate gate = [](GateRig& r) { return gate_live_transcript_start(r.until, r.state, r.checks, r.now); };
  expect_refusals_in_order(
      gate, with_shortcut_steps({
                {"installing", [](GateRig& r) { r.state.update_installing->store(true); },
                 "Pellum is installing an update. Try again when it finishes."},
                {"voice", [](GateRig& r) { r.state.voice_session_active->store(true); },
                 "Voice is running \u2014 close it before starting a live transcript"},
                {"active", [](GateRig& r) { r.state.live_transcript_active->store(true); },
                 "Live transcript already active"},
                {"recording", [](GateRig& r) { r.state.recording_active->store(true); },
                 "Recording already in progress \u2014 it already includes a live transcript"},
                {"dictating", [](GateRig& r) { r.state.dictation_active->store(true); },
                 "Dictation in progress \u2014 stop dictation first"},
            }));
  GateRig rig;
  EXPECT_EQ(gate(rig), std::nullopt);
  EXPECT_TRUE(rig.state.live_transcript_active->load());
  EXPECT_EQ(rig.mic_tests_stopped, 1);
}

TEST(CaptureGates, UpdateInstallRefusesInOrderAndOnlyOnce) {
  const Gate gate = [](GateRig& r) { return gate_update_install(r.until, r.state, r.checks, r.now); };
  expect_refusals_in_order(gate, with_shortcut_steps({
                                     {"blocked", [](GateRig& r) { r.blocker = "Finish dictating, then install the update."; },
                                      "Finish dictating, then install the update."},
                                     {"installing", [](GateRig& r) { r.state.update_installing->store(true); },
                                      "An update is already in progress."},
                                 }));
  GateRig rig;
  EXPECT_EQ(gate(rig), std::nullopt);
  EXPECT_EQ(gate(rig), "An update is already in progress.");
}

TEST(CaptureGates, MeetingDeleteWaitsForEveryCaptureAndHoldsOffRecordingsUntilDropped) {
  const std::string wait = "Wait until recording and processing finish to delete this.";
  const Gate gate = [](GateRig& r) -> GateRefusal {
    auto guard = gate_meeting_delete(r.until, r.state, r.now);
    if (!guard) return guard.error().text();
    return std::nullopt;
  };
  expect_refusals_in_order(gate, with_shortcut_steps({
                                     {"notes being written", [](GateRig& r) { r.state.processing_active->store(true); }, wait},
                                 }));
  for (auto member : {&desktop_state::AppState::recording_active, &desktop_state::AppState::recording_starting,
                      &desktop_state::AppState::dictation_active, &desktop_state::AppState::live_transcript_active,
                      &desktop_state::AppState::voice_session_active}) {
    GateRig rig;
    (rig.state.*member)->store(true);
    EXPECT_EQ(gate(rig), wait);
  }

  GateRig rig;
  {
    auto guard = gate_meeting_delete(rig.until, rig.state, rig.now);
    ASSERT_TRUE(guard);
    EXPECT_EQ(gate_capture_action(rig.until, rig.state, {}, rig.now), "Already recording");
    auto moved = std::move(*guard);
    EXPECT_TRUE(rig.state.recording_starting->load());
  }
  EXPECT_FALSE(rig.state.recording_starting->load());
  EXPECT_EQ(gate_capture_action(rig.until, rig.state, rig.checks, rig.now), std::nullopt);
}

TEST(CaptureGates, ALiveShortcutTokenPassesAndTheDeadlineRunsOut) {
  GateRig rig;
  {
    const ScopedShortcutToken token(std::make_shared<std::atomic<bool>>(true));
    set_shortcut_capture(rig.until, true, rig.now);
    EXPECT_EQ(gate_dictation_start(rig.until, rig.state, rig.checks, rig.now + 59s), choosing_shortcut_refusal);
    // The page never cleared it: 61 s later the same start passes.
    EXPECT_EQ(gate_dictation_start(rig.until, rig.state, rig.checks, rig.now + 61s), std::nullopt);
  }
  EXPECT_EQ(current_shortcut_token, nullptr);
}

TEST(CaptureGates, TwoDictationStartsAtOnceLetOneThrough) {
  GateRig rig;
  std::vector<GateRefusal> answers(2);
  {
    std::jthread first([&] { answers[0] = gate_dictation_start(rig.until, rig.state, rig.checks, rig.now); });
    std::jthread second([&] { answers[1] = gate_dictation_start(rig.until, rig.state, rig.checks, rig.now); });
  }
  EXPECT_EQ(std::count(answers.begin(), answers.end(), std::nullopt), 1);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), GateRefusal("Dictation is already in progress.")), 1);
}

// The program's own answers, no check handed in: the dictation and live-transcript gates,
// the recording blocker and the update's install blocker ask the lock of every capture's
// pid file, so another process's capture refuses each, and beside a sensitive meeting
// each says the one sentence the catalogue has for it.
TEST(CaptureGates, TheProgramsOwnAnswerAsksEveryCapturesLock) {
  using base::captures::Capture;
  test_support::TempDir dir;
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", (dir / "data").string()};
  const std::string sensitive = commands::sensitive_meeting_notice();
  struct Answers {
    std::string dictation;
    std::string live;
    std::string recording;
    std::string install;
  };
  const std::map<std::string_view, Answers> by_file = {
      {base::data_files::recording_pid,
       {"Recording in progress \u2014 stop recording before dictating",
        "Recording already in progress \u2014 it already includes a live transcript", "Already recording",
        "Pellum is recording. Stop the recording, then install the update."}},
      {base::data_files::live_transcript_pid,
       // The live transcript's own claim refuses a second one, past its gate.
       {"Live transcript in progress \u2014 stop it before dictating", "",
        "Live transcript in progress \u2014 stop it first",
        "A recording started from the command line is still running. Stop it, then install the update."}},
      {base::data_files::dictation_pid,
       {"Dictation is running in another Pellum process.", "Dictation in progress \u2014 stop dictation first",
        "Dictation in progress \u2014 stop it first", "Finish dictating, then install the update."}},
      {base::data_files::voice_pid,
       {"Voice is running \u2014 close it before dictating",
        "Voice is running \u2014 close it before starting a live transcript", "Voice is running \u2014 close it first",
        "A recording started from the command line is still running. Stop it, then install the update."}},
      {base::data_files::sensitive_session_pid, {sensitive, sensitive, sensitive, ""}},
  };
  for (const auto& activity : base::captures::activities) {
    SCOPED_TRACE(activity.name);
    std::optional<test_support::LockHolder> holder;
    if (activity.capture == Capture::SensitiveMeeting)
      ASSERT_TRUE(note::sensitive::start("Board", config::Config{}, note::sensitive::SessionOwner::None));
    else
      holder.emplace(dir / "data" / activity.pid_file, "4242");
    const Answers& want = by_file.at(activity.pid_file);
    const auto answer = [](const GateRefusal& refusal) { return refusal.value_or(""); };
    // Each asked of a program that runs nothing itself.
    ShortcutCaptureUntil until;
    const auto idle = [] { return desktop_state::make_app_state({}, {}, {}); };
    auto state = idle();
    EXPECT_EQ(answer(gate_dictation_start(until, state)), want.dictation);
    state = idle();
    EXPECT_EQ(answer(gate_live_transcript_start(until, state)), want.live);
    EXPECT_EQ(answer(recording_blocker(idle())), want.recording);
    EXPECT_EQ(commands::update_install_blocker(idle()).value_or(""), want.install);
    if (activity.capture == Capture::SensitiveMeeting) ASSERT_TRUE(note::sensitive::stop(std::nullopt, config::Config{}));
  }
}

TEST(ShortcutCapture, EnteringIsRefusedWhileACaptureRunsAndLeavingClearsTheDeadline) {
  for (auto member : {&desktop_state::AppState::recording_active, &desktop_state::AppState::recording_starting,
                      &desktop_state::AppState::processing_active, &desktop_state::AppState::dictation_active,
                      &desktop_state::AppState::live_transcript_active, &desktop_state::AppState::voice_session_active,
                      &desktop_state::AppState::coach_active}) {
    GateRig rig;
    (rig.state.*member)->store(true);
    EXPECT_EQ(change_shortcut_capture(rig.until, rig.state, true, rig.now).error().text(),
              "Stop the active capture before recording a shortcut.");
    EXPECT_FALSE(rig.until.deadline);
  }
  GateRig rig;
  ASSERT_TRUE(change_shortcut_capture(rig.until, rig.state, true, rig.now));
  EXPECT_TRUE(capture_deadline_ahead(rig.until, rig.now + 59s));
  ASSERT_TRUE(change_shortcut_capture(rig.until, rig.state, false, rig.now));
  EXPECT_FALSE(capture_deadline_ahead(rig.until, rig.now));
}

TEST(ShortcutCapture, TheHotkeySuppressionReadsTheProcessDeadline) {
  const auto now = GateClock::now();
  suppress_hotkeys_until(now + 10s);
  EXPECT_TRUE(hotkeys_suppressed(now));
  EXPECT_FALSE(hotkeys_suppressed(now + 11s));
  clear_hotkey_suppression();
  EXPECT_FALSE(hotkeys_suppressed(now));
}

}  // namespace
}  // namespace orvane::desktop_recording::shortcut_manager
