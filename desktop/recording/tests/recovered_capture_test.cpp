// A capture a crash left is recovered as the recording it was, on every road that
// recovers it: the offer's Recover, the Recovery Center's Retry All and its listing. Its
// filing takes what the recording was (its kind, start and calendar event) from the
// session's record, only when the capture was written since that recording began.
#include <gtest/gtest.h>
#include <utime.h>

#include <chrono>
#include <string>
#include <thread>

#include "orvane/capture_session/recording_record.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/desktop_lookups.hpp"
#include "orvane/desktop_recording/abandoned_capture.hpp"
#include "orvane/desktop_recording/failed_captures.hpp"
#include "orvane/desktop_recording/recovery.hpp"
#include "orvane/desktop_state/notification_copy.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/notification_service.hpp"

namespace orvane::desktop_recording::commands {
namespace {

namespace fs = std::filesystem;
using capture_session::RecordingRecord;
using storage::RecordingMode;

class RecoveredCapture : public test_support::DataDirTest {
 protected:
  RecoveredCapture() {
    config_.output_dir = tmp_ / "meetings";
    EXPECT_TRUE(config_.save_to(tmp_ / "config.toml"));
    services_.settings = std::make_shared<const desktop_state::Settings>(tmp_ / "config.toml");
    services_.probes.recording_runs = [] { return false; };
    services_.probes.compressed_undecodable = [](const config::Config&) { return false; };
    services_.pointer_path = [this] { return pointer_; };
    services_.read_pointer = desktop_main::commands::read_abandoned_capture_pointer;
  }

  // What a crash leaves: the session's record of a recording begun a minute ago and its
  // capture, last written at `written` (now unless told), filed as the next start files it.
  fs::path crash(const RecordingRecord& record, std::optional<std::time_t> written = std::nullopt) {
    EXPECT_TRUE(capture_session::save_recording_record(record));
    const fs::path capture = file("current.wav");
    put("current.wav", std::string("RIFF") + std::string(60, 'a'));
    if (written) {
      struct utimbuf times {*written, *written};
      EXPECT_EQ(::utime(capture.c_str(), &times), 0);
    }
    auto filed = repair_abandoned_capture(capture, pointer_, config_.output_dir);
    EXPECT_TRUE(filed);
    return filed ? *filed : fs::path();
  }

  jobs::ProcessingJob queued_for(const fs::path& capture) const {
    for (const auto& job : jobs::display_jobs(std::nullopt, false))
      if (job.audio_path == capture) return job;
    ADD_FAILURE() << "nothing queued for " << capture;
    return {};
  }

  config::Config config_;
  desktop_state::AppState state_ = desktop_state::make_app_state({}, {}, {});
  RecoveryServices services_;
  fs::path pointer_ = file("abandoned-capture");
  const base::timefmt::DateTime started_ =
      base::timefmt::to_local(std::chrono::floor<std::chrono::seconds>(base::timefmt::Clock::now()) - std::chrono::minutes(1));
};

calendar::CalendarEvent pricing_review() {
  calendar::CalendarEvent event;
  event.id = "ev-1";
  event.title = "Pricing review";
  event.attendees = {"Ana", "Bruno"};
  return event;
}

TEST_F(RecoveredCapture, RecoverQueuesItAsTheRecordingItWas) {
  struct Case {
    const char* name;
    RecordingRecord record;
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {"a quick thought stays one", {RecordingMode::QuickThought, started_, std::nullopt, std::nullopt},
       "Recovered recording"},
      {"a meeting keeps its title and event", {RecordingMode::Meeting, started_, "Pricing review", pricing_review()},
       "Pricing review"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path filed = crash(c.record);
    ASSERT_TRUE(recover_abandoned_capture(state_, services_)) << "the offer's Recover";
    const auto job = queued_for(filed);
    EXPECT_EQ(job.mode, c.record.mode);
    EXPECT_EQ(job.content_type, c.record.mode == RecordingMode::QuickThought ? note::markdown::ContentType::Memo
                                                                             : note::markdown::ContentType::Meeting);
    EXPECT_EQ(job.recording_started_at, started_) << "dated when it began, not when it was filed";
    EXPECT_EQ(job.calendar_event, c.record.calendar_event);
    EXPECT_EQ(job.title, c.title);
    EXPECT_EQ(capture_session::record_beside(filed), std::nullopt) << "the job holds what its record held";
    state_.processing_active->store(false);
  }
}

TEST_F(RecoveredCapture, TheRecoveryCenterListsAndRetriesItAsTheRecordingItWas) {
  const fs::path thought = crash({RecordingMode::QuickThought, started_, std::nullopt, std::nullopt});
  auto items = scan_recovery_items(config_, services_.probes);
  ASSERT_TRUE(items) << items.error().text();
  ASSERT_EQ(items->size(), 1u) << "its record is no capture of its own";
  EXPECT_EQ(items->front().path, thought.string());
  EXPECT_EQ(items->front().retry_type, "memo");
  auto retried = retry_all_recovery(state_, services_);
  ASSERT_TRUE(retried) << retried.error().text();
  EXPECT_EQ(retried->queued, 1u);
  const auto job = queued_for(thought);
  EXPECT_EQ(job.mode, RecordingMode::QuickThought);
  EXPECT_EQ(job.recording_started_at, started_);
  EXPECT_EQ(capture_session::record_beside(thought), std::nullopt) << "the job holds what its record held";
}

// The start-up notice of what a crash left, asking the user to recover it, goes once the
// offer's Recover took it up: the notification service is asked to close it.
TEST_F(RecoveredCapture, TheNoticeAskingForItsRecoveryGoesOnceItIsRecovered) {
  const test_support::DbusSession bus;
  test_support::NotificationService service;
  ASSERT_TRUE(service.owned());
  ASSERT_TRUE(capture_session::save_recording_record({RecordingMode::Meeting, started_, std::nullopt, std::nullopt}));
  put("current.wav", std::string("RIFF") + std::string(60, 'a'));
  const std::function<void(std::string_view, std::string_view)> notify =
      [send = desktop_state::commands::desktop_notifications()](std::string_view title, std::string_view body) {
        desktop_state::commands::notify(send, title, body);
      };
  auto check = abandoned_capture_services(state_, notify);
  check.settings = services_.settings;
  notify_abandoned_capture(check);
  ASSERT_EQ(service.shown().size(), 1u);
  EXPECT_EQ(service.shown()[0].title, abandoned_capture_title);
  ASSERT_TRUE(recover_abandoned_capture(state_, services_));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!service.shown().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(service.shown().empty()) << "still up once it was recovered";
}

// A capture last written before the recording the record names began is an earlier
// session's: it is recovered as a meeting of its own last write.
TEST_F(RecoveredCapture, ACaptureOfAnEarlierSessionTakesNoRecord) {
  const std::time_t earlier = base::timefmt::Clock::to_time_t(base::timefmt::to_time_point(started_)) - 3600;
  const fs::path filed = crash({RecordingMode::QuickThought, started_, std::nullopt, std::nullopt}, earlier);
  EXPECT_EQ(capture_session::record_beside(filed), std::nullopt);
  ASSERT_TRUE(recover_abandoned_capture(state_, services_));
  const auto job = queued_for(filed);
  EXPECT_EQ(job.mode, RecordingMode::Meeting);
  EXPECT_EQ(job.title, "Recovered recording");
}

}  // namespace
}  // namespace orvane::desktop_recording::commands
