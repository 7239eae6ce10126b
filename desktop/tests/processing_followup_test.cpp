// The processing follow-up's error road: a worker that cannot be started is reported
// and the status still follows the queue.
#include "orvane/desktop/processing_followup.hpp"

#include <gtest/gtest.h>

#include "orvane/config/config.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/test_support/data_dir.hpp"

namespace orvane::desktop::commands {
namespace {

namespace fs = std::filesystem;

class FollowupErrors : public test_support::DataDirTest {};

TEST_F(FollowupErrors, AWorkerThatCannotStartIsReportedAndTheQueueStillShows) {
  put("queued.wav", "audio");
  jobs::CaptureJobInfo info;
  info.audio_path = file("queued.wav");
  ASSERT_TRUE(jobs::enqueue_capture_job(info));

  AppState state = make_app_state({}, {}, {});
  auto followup = processing_followup_for(state);
  followup.worker_command = [this] {
    return std::expected<storage::bounded_child::BoundedCommand, IoError>(
        storage::bounded_child::BoundedCommand((tmp_ / "no-such-worker").string()));
  };
  int notices = 0;
  followup.notify = [&](const std::string&, const std::string&) { ++notices; };
  ::testing::internal::CaptureStderr();
  processing_tick(followup);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[orvane] failed to spawn processing worker: ")) << err;
  EXPECT_TRUE(state.processing_active->load());
  EXPECT_EQ(state.status_text->get(), "Queued for processing");
  EXPECT_EQ(notices, 0);
}

}  // namespace
}  // namespace orvane::desktop::commands
