// The processing follow-up with the real worker: `pellum-app-dev --process-queue-worker`
// drains a queued recording with the random-weight Whisper model, is started only while
// no worker holds the queue, and its job is announced once.
#include "orvane/desktop/processing_followup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app_home.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop/failed_captures.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/test_support/env.hpp"
#include "whisper_test_model.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;

TEST(ProcessingFollowup, TheRealWorkerIsStartedOnlyWhenNoneHoldsTheQueueAndItsJobIsToldOnce) {
  AppHome home;
  ASSERT_TRUE(home.use_test_transcription());
  const fs::path meetings = home.meetings();
  const fs::path audio = home.root() / "call.wav";
  ASSERT_EQ(std::system(("espeak-ng -w '" + audio.string() + "' 'we agreed to ship on friday' 2>/dev/null").c_str()),
            0);
  // This process and the worker it starts see one home.
  const orvane::test_support::ScopedEnv home_env("HOME", home.root().string());
  const orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
  const orvane::test_support::ScopedEnv config("ORVANE_CONFIG_PATH", home.config().string());
  jobs::CaptureJobInfo info;
  info.audio_path = audio;
  info.title = "Friday plan";
  ASSERT_TRUE(jobs::enqueue_capture_job(info));

  desktop::AppState state = desktop::make_app_state({}, {}, {});
  auto followup = desktop::commands::processing_followup_for(state);
  int starts = 0;
  std::vector<std::string> notices;
  followup.worker_command = [&] {
    ++starts;
    return desktop::commands::spawn_processing_worker(PELLUM_APP_DEV_BINARY);
  };
  followup.notify = [&](const std::string& title, const std::string& body) { notices.push_back(title + ": " + body); };

  {
    // Another worker holds the queue: the flag and line follow it, nothing is started.
    auto held = jobs::create_worker_guard();
    ASSERT_TRUE(held);
    desktop::commands::processing_tick(followup);
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(state.processing_active->load());
    EXPECT_EQ(state.status_text->get(), "Queued for processing");
  }

  desktop::commands::processing_tick(followup);
  EXPECT_EQ(starts, 1);
  bool note = false;
  for (const auto& entry : fs::recursive_directory_iterator(meetings))
    if (entry.path().extension() == ".md") note = true;
  EXPECT_TRUE(note) << "the worker wrote the note";
  EXPECT_FALSE(state.processing_active->load());
  EXPECT_EQ(state.status_text->get(), std::nullopt);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with("Friday plan: ")) << notices[0];
  const auto latest = state.latest_output->get();
  ASSERT_TRUE(latest);
  EXPECT_EQ(fs::path(latest->path).extension(), ".md");

  // A worker with nothing to do repeats no notice.
  desktop::commands::processing_tick(followup);
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(notices.size(), 1u);
}

}  // namespace
}  // namespace orvane::desktop_app
