// The recording start blocker: the first obstacle decides, read from the application's
// flags and the data directory's pid files and sessions; and what every start refuses
// with while a recording runs is withdrawn once it ended.
#include "orvane/desktop_recording/recording_blocker.hpp"

#include <gtest/gtest.h>

#include "orvane/base/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calls/call_capture.hpp"
#include "orvane/desktop_recording/capture_gates.hpp"
#include "orvane/desktop_state/notification_copy.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/notification_service.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "recording_start_fixture.hpp"

namespace orvane::desktop_recording {

using desktop_state::Flag;

namespace {

using testing_start::RecordingStartTest;

class Blocker : public RecordingStartTest {};

TEST_F(Blocker, TheFirstObstacleDecides) {
  struct Case {
    const char* name;
    std::vector<Flag desktop_state::AppState::*> set;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"nothing runs", {}, std::nullopt},
      {"this application records", {&desktop_state::AppState::recording_active}, "Already recording"},
      {"a start is under way", {&desktop_state::AppState::recording_starting}, "Already recording"},
      {"a live transcript and a voice session",
       {&desktop_state::AppState::voice_session_active, &desktop_state::AppState::live_transcript_active},
       "Live transcript in progress \u2014 stop it first"},
      {"a voice session", {&desktop_state::AppState::voice_session_active}, "Voice is running \u2014 close it first"},
      {"a dictation and an update",
       {&desktop_state::AppState::dictation_active, &desktop_state::AppState::update_installing},
       "Dictation in progress \u2014 stop it first"},
      {"an update is installing",
       {&desktop_state::AppState::update_installing},
       "Pellum is installing an update. Try again when it finishes."},
  };
  for (const Case& c : cases) {
    for (Flag desktop_state::AppState::*f : c.set) (state_.get()->*f)->store(true);
    EXPECT_EQ(shortcut_manager::recording_blocker(*state_), c.expected) << c.name;
    for (Flag desktop_state::AppState::*f : c.set) (state_.get()->*f)->store(false);
  }
}

TEST_F(Blocker, OtherProcessesCountThroughTheirPidFiles) {
  {
    auto recorder = record_elsewhere();
    EXPECT_EQ(shortcut_manager::recording_blocker(*state_), "Already recording");
  }
  std::filesystem::remove(file("recording.pid"));
  // A dictation of another process of this user.
  {
    test_support::LockHolder dictation(file("dictation.pid"));
    EXPECT_EQ(shortcut_manager::recording_blocker(*state_), "Dictation in progress \u2014 stop it first");
  }
  // A killed dictation's file is no obstacle, whatever running process its pid names.
  test_support::ChildProcess stranger(test_support::sleep_argv());
  for (const std::uint32_t named : {test_support::dead_pid(), stranger.pid()}) {
    put("dictation.pid", std::to_string(named));
    EXPECT_EQ(shortcut_manager::recording_blocker(*state_), std::nullopt);
  }
}

TEST_F(Blocker, ASensitiveMeetingGivesItsOwnRefusal) {
  state_->update_installing->store(true);
  auto session = note::sensitive::start(std::string("Board"), config::Config{});
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_EQ(shortcut_manager::recording_blocker(*state_),
            "A sensitive meeting is running, and Pellum records nothing beside it. Stop the sensitive meeting first, "
            "then record.");
}

// Each obstacle reaches the user as what it is: the refusal's code, by which the pages
// show its sentence, names the sensitive meeting for a sensitive meeting, never another
// Pellum feature using the microphone.
TEST_F(Blocker, EachObstacleIsToldAsWhatItIs) {
  struct Case {
    const char* name;
    std::optional<Flag desktop_state::AppState::*> flag;
    std::string_view code;
  };
  const Case cases[] = {
      {"a recording", &desktop_state::AppState::recording_active, "recording.already_recording"},
      {"a live transcript", &desktop_state::AppState::live_transcript_active, "recording.busy_with_other"},
      {"a voice session", &desktop_state::AppState::voice_session_active, "recording.busy_with_other"},
      {"a dictation", &desktop_state::AppState::dictation_active, "recording.busy_with_other"},
      {"a sensitive meeting", std::nullopt, "recording.sensitive_meeting"},
      {"an update", &desktop_state::AppState::update_installing, "recording.start_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.flag) (state_.get()->**c.flag)->store(true);
    if (!c.flag) {
      auto started = note::sensitive::start(std::string("Live transcript review"), config::Config{});
      ASSERT_TRUE(started) << started.error().text();
    }
    const auto blocked = shortcut_manager::recording_blocker(*state_);
    ASSERT_TRUE(blocked);
    const std::string_view code =
        desktop_calls::call_capture::recording_error_code(*blocked, desktop_calls::call_capture::ErrorContext::Start);
    EXPECT_EQ(code, c.code) << *blocked;
    if (!c.flag) {
      EXPECT_EQ(UserError::make(std::string(code), std::nullopt, *blocked).message,
                "A sensitive meeting is running, and Pellum records nothing beside it. Stop the sensitive meeting "
                "first, then record.");
      ASSERT_TRUE(note::sensitive::stop(std::nullopt, config::Config{}));
    }
    if (c.flag) (state_.get()->**c.flag)->store(false);
  }
}

// Every start a running recording (or one starting) refuses, through its own gate, says
// so in a notice that goes once the recording ended: the notification service is asked to
// close it, and a notice of something else stays.
TEST_F(Blocker, EveryRefusalARunningRecordingGivesIsWithdrawnOnceItEnds) {
  const test_support::DbusSession bus;
  test_support::NotificationService service;
  ASSERT_TRUE(service.owned());
  namespace sm = shortcut_manager;
  using Gate = std::function<sm::GateRefusal(desktop_state::AppState&)>;
  const std::pair<const char*, Gate> gates[] = {
      {"a recording", [](auto& state) { return sm::gate_capture_action(sm::shortcut_capture_until(), state); }},
      {"a dictation", [](auto& state) { return sm::gate_dictation_start(sm::shortcut_capture_until(), state); }},
      {"a live transcript",
       [](auto& state) { return sm::gate_live_transcript_start(sm::shortcut_capture_until(), state); }},
      {"an update", [](auto& state) { return sm::gate_update_install(sm::shortcut_capture_until(), state); }},
  };
  const auto send = desktop_state::commands::desktop_notifications(std::chrono::seconds(5));
  std::size_t refused = 0;
  for (Flag desktop_state::AppState::*running :
       {&desktop_state::AppState::recording_active, &desktop_state::AppState::recording_starting}) {
    for (const auto& [what, gate] : gates) {
      (state_.get()->*running)->store(true);
      const auto refusal = gate(*state_);
      (state_.get()->*running)->store(false);
      ASSERT_TRUE(refusal) << what;
      desktop_state::commands::notify_in_order(send, what, *refusal);
      ++refused;
    }
  }
  desktop_state::commands::notify_in_order(send, "Recording saved", "Your notes are ready.");
  commands::withdraw_recording_refusals();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((service.received().size() <= refused || service.shown().size() > 1) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(service.received().size(), refused + 1);
  for (const auto& notice : service.shown()) EXPECT_EQ(notice.title, "Recording saved") << notice.body;
}

TEST_F(Blocker, UpdateAttention) {
  EXPECT_FALSE(commands::update_needs_attention(*state_));
  state_->update_progress->with(
      [](desktop_state::commands::UpdateProgress& u) { u.phase = desktop_state::commands::UpdatePhase::downloading; });
  EXPECT_FALSE(commands::update_needs_attention(*state_));
  state_->update_progress->with(
      [](desktop_state::commands::UpdateProgress& u) { u.phase = desktop_state::commands::UpdatePhase::ready; });
  EXPECT_TRUE(commands::update_needs_attention(*state_));
  state_->update_progress->set({});
  state_->pending_update->set(desktop_state::PendingUpdate{std::nullopt, "2.1.0", ""});
  EXPECT_TRUE(commands::update_needs_attention(*state_));
}

}  // namespace
}  // namespace orvane::desktop_recording
