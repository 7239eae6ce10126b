// The native-call warning lands on the stored job, active or archived, once per call.
#include "native_call_warning.hpp"

#include <gtest/gtest.h>

#include "orvane/jobs/job_files.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::jobs {
namespace {

TEST(NativeCallWarning, AppendedWhereTheJobLives) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  EXPECT_FALSE(add_native_call_warning("nobody", "x")->has_value());

  jobs::ProcessingJob job;
  job.id = "j1";
  job.audio_path = "/m/call.voice.wav";
  job.state = jobs::JobState::Complete;  // an archived job is an ended one
  std::filesystem::create_directories(archive_dir());
  ASSERT_TRUE(write_job_to(archive_dir() / "j1.json", job));
  auto updated = add_native_call_warning("j1", "The call's video container did not finalize cleanly (missing).");
  ASSERT_TRUE(updated && updated->has_value());
  auto reloaded = load_job_with_source("j1");
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->source, JobSource::Archive);
  ASSERT_TRUE(reloaded->job.recording_health);
  ASSERT_EQ(reloaded->job.recording_health->capture_warnings.size(), 1u);
  const auto& w = reloaded->job.recording_health->capture_warnings[0];
  EXPECT_EQ(w.kind, note::markdown::FailureKind::other("native-call-capture-warning"));
  EXPECT_EQ(w.source, note::markdown::CaptureSource::Both);
  EXPECT_EQ(w.diagnostic_confidence, note::markdown::DiagnosticConfidence::Inferred);
  EXPECT_EQ(reloaded->job.state, job.state);
}

}  // namespace
}  // namespace orvane::jobs
