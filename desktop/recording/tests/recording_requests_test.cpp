// The command line's start requests: refused while another recording runs, accepted
// under the consent requirement, confirmed while the start runs, failed with the
// start's own reason or after 12 seconds, and answered once through the queue.
#include "orvane/desktop_recording/recording_requests.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/base/paths.hpp"
#include "recording_start_fixture.hpp"

namespace orvane::desktop_recording::commands {
namespace {

using namespace std::chrono_literals;
namespace control = dictation::desktop_control;
using testing_start::RecordingStartTest;

class Requests : public RecordingStartTest {
 protected:
  Requests() {
    requests_.start = services_;
    requests_.now = [this] { return clock_; };
    requests_.sleep = [this](std::chrono::milliseconds d) {
      clock_ += d;
      ++sleeps_;
      if (on_sleep_) on_sleep_(sleeps_);
    };
  }

  control::DesktopControlResponse handle(control::StartRecordingRequest action = {}) {
    control::ClaimedDesktopControlRequest claimed;
    claimed.request.id = "req-1";
    claimed.request.action = std::move(action);
    return accept_desktop_recording_request(*state_, claimed, requests_);
  }

  DesktopRequestServices requests_;
  std::chrono::steady_clock::time_point clock_{};
  int sleeps_ = 0;
  std::function<void(int)> on_sleep_;
};

TEST_F(Requests, RefusedWhileAnotherRecordingRuns) {
  for (const bool elsewhere : {false, true}) {
    std::unique_ptr<test_support::LockHolder> other;
    if (elsewhere) {
      other = record_elsewhere();
    } else {
      state_->recording_active->store(true);
    }
    // The running recording's own state.
    state_->discard_capture->ask(41);
    state_->call_end_watch->store(true);
    const auto response = handle();
    EXPECT_FALSE(response.accepted) << elsewhere;
    EXPECT_EQ(response.detail, "Already recording");
    EXPECT_EQ(response.id, "req-1");
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(state_->recording_active->load(), !elsewhere);
    EXPECT_TRUE(state_->discard_capture->asked(41));
    EXPECT_TRUE(state_->call_end_watch->load());
    state_->recording_active->store(false);
  }
}

TEST_F(Requests, RequireModeIsAcceptedBeforeAnythingRecords) {
  write_config("[consent]\nmode = \"require\"\n");
  const auto response = handle();
  EXPECT_TRUE(response.accepted);
  EXPECT_EQ(response.detail,
            "Require mode: confirmation shown in the Pellum window; recording starts after the user confirms.");
  EXPECT_EQ(shown_, 1);
  EXPECT_TRUE(sessions().empty());
}

TEST_F(Requests, ConfirmedOnceTheSessionRecords) {
  // The session sets `starting`, then `recording` while the handler looks.
  hold_workers_ = true;
  on_sleep_ = [this](int n) {
    if (n == 1) {
      state_->recording_starting->store(true);
      for (auto& body : held_) body();
    }
    if (n == 3) state_->recording_active->store(true);
  };
  const auto response = handle({.mode = storage::RecordingMode::QuickThought, .intent = "memo", .title = "Idea"});
  EXPECT_TRUE(response.accepted);
  EXPECT_EQ(response.detail, "Recording request accepted by the running Pellum desktop app.");
  ASSERT_EQ(sessions().size(), 1u);
  EXPECT_EQ(sessions()[0].style, CaptureStyle::Memo);
  EXPECT_EQ(sessions()[0].title, "Idea");
}

TEST_F(Requests, ARecordingOfAnotherProcessDuringTheWaitCounts) {
  hold_workers_ = true;
  std::unique_ptr<test_support::LockHolder> other;
  on_sleep_ = [&](int n) {
    if (n == 2) other = record_elsewhere();
  };
  EXPECT_TRUE(handle().accepted);
}

TEST_F(Requests, AStartThatFailsAfterItsThreadBeganGivesItsReason) {
  services_.run_session = [this](RecordingRequest) {
    desktop_state::commands::remember_last_capture(
        *state_->latest_output,
        desktop_state::LatestOutput{"error", "Recording not started", "", "Microphone could not open", std::nullopt});
  };
  requests_.start = services_;
  const auto response = handle();
  EXPECT_FALSE(response.accepted);
  EXPECT_EQ(response.detail, "Microphone could not open");
}

TEST_F(Requests, AStartThatStaysStartingIsAnsweredAfterTwelveSeconds) {
  state_->latest_output->set(desktop_state::LatestOutput{"saved", "Earlier", "", "  ", std::nullopt});
  hold_workers_ = true;
  on_sleep_ = [this](int n) {
    if (n == 1) state_->recording_starting->store(true);
  };
  const auto response = handle();
  EXPECT_FALSE(response.accepted);
  EXPECT_EQ(response.detail, "Pellum desktop app did not confirm that recording became active.");
  EXPECT_EQ(sleeps_, 120);
}

TEST_F(Requests, UnknownModesAndIntentsAreRefused) {
  EXPECT_EQ(handle({.mode = storage::RecordingMode::Dictation}).detail,
            "Unsupported recording mode: dictation. Use 'meeting' or 'quick-thought'.");
  EXPECT_EQ(handle({.intent = "phone"}).detail, "Unsupported recording intent: phone. Use auto, memo, room, or call.");
  EXPECT_TRUE(sessions().empty());
}

TEST_F(Requests, ThePollerAnswersEachRequestOnceAndKeepsItsHeartbeat) {
  auto other = record_elsewhere();
  control::DesktopControlRequest request;
  request.id = "cli-7";
  request.created_at = base::timefmt::to_local(base::timefmt::Clock::now());
  std::filesystem::create_directories(control::requests_dir());
  std::ofstream(control::requests_dir() / "cli-7.json") << control::request_text(request);

  desktop_control_poll_once(*state_, requests_);

  EXPECT_TRUE(control::read_desktop_app_status());
  std::ifstream in(*control::response_path("cli-7"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto response = nlohmann::json::parse(text);
  EXPECT_EQ(response["accepted"], false);
  EXPECT_EQ(response["detail"], "Already recording");
  EXPECT_TRUE(std::filesystem::is_empty(control::requests_dir()));
}

}  // namespace
}  // namespace orvane::desktop_recording::commands
