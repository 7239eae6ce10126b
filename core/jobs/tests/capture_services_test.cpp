// The job queue's answers to the `.mov` hand-off, and the coverage kept for an undo.
#include "orvane/jobs/capture_services.hpp"

#include <gtest/gtest.h>

#include "orvane/capture/continuation.hpp"
#include "orvane/jobs/continuation.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::jobs {
namespace {

TEST(CaptureJobServices, AnswerFromTheStoredJob) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  register_capture_job_services();
  const auto services = capture::mov_handoff::job_services();
  capture::mov_handoff::job_services() = {};
  EXPECT_FALSE(services.load_job("j1"));

  jobs::ProcessingJob job;
  job.id = "j1";
  job.audio_path = "/m/call.voice.wav";
  job.state = jobs::JobState::NeedsReview;
  std::filesystem::create_directories(jobs_dir());
  ASSERT_TRUE(write_job_to(jobs_dir() / "j1.json", job));
  const auto facts = services.load_job("j1");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->audio_path, "/m/call.voice.wav");
  EXPECT_EQ(facts->state, "needs-review");

  services.add_warning("j1", "The call's video container did not finalize cleanly (missing).");
  const auto warned = load_job("j1");
  ASSERT_TRUE(warned && warned->recording_health);
  EXPECT_EQ(warned->recording_health->capture_warnings.size(), 1u);
  services.add_warning("nobody", "x");  // no job: nothing to do
}

TEST(CaptureJobServices, CoverageIsKeptForAnUndo) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", (home / "data").string());
  std::filesystem::create_directories(home / "data/jobs");
  jobs::ProcessingJob job;
  job.id = "j2";
  job.audio_path = home / "call.wav";
  test_support::write_text(home / "call.live.json", "{\"version\":1}");
  keep_coverage_for_undo(job);
  EXPECT_EQ(test_support::read_text(capture::continuation::kept_manifest_path("j2")), "{\"version\":1}");
}

}  // namespace
}  // namespace orvane::jobs
