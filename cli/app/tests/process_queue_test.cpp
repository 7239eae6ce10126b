// `pellum process-queue` through the real binary, on what an earlier run left behind: a
// pending `.mov` hand-off and a deferred speaker pass whose post-record hook is slow.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program.hpp"
#include "orvane/capture/mov_handoff.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/store.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;
using testing::slurp;

class ProcessQueue : public ::testing::Test {
 protected:
  void SetUp() override { meetings = home.meetings_folder(); }

  // An ended job, archived as the worker leaves it.
  jobs::ProcessingJob archived_job(const fs::path& audio) {
    jobs::ProcessingJob job;
    job.id = "job-1";
    job.created_at = base::timefmt::DateTime{2025, 3, 4, 10, 0, 0, 0, 0};
    job.audio_path = audio;
    job.state = jobs::JobState::Complete;
    return job;
  }

  Outcome run_worker() const { return home.run({"process-queue"}, {{"SPDLOG_LEVEL", "off"}}); }

  Home home;
  orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", home.data().string()};
  fs::path meetings;
};

// The recorder's hand-off survives a worker start: the late `.mov` takes the place
// the recording kept for it.
TEST_F(ProcessQueue, StartUpAttachesAPendingMovToItsJob) {
  const fs::path audio = meetings / "call.system.wav";
  const fs::path placeholder = meetings / "call.mov";
  const fs::path late = home.root() / "recorded.mov";
  orvane::test_support::write_text(audio, "RIFF");
  orvane::test_support::write_text(placeholder, std::string(capture::mov_handoff::placeholder_text));
  orvane::test_support::write_text(late, "the call's video");
  ASSERT_TRUE(jobs::write_job_to(jobs::job_archive_path("job-1"), archived_job(audio)));
  ASSERT_TRUE(capture::mov_handoff::write_marker({"job-1", late, std::nullopt, false}));

  const Outcome r = run_worker();
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(slurp(placeholder), "the call's video");
  EXPECT_FALSE(fs::exists(late));
  EXPECT_FALSE(fs::exists(capture::mov_handoff::marker_path("job-1")));
}

// The worker exits only once the post-record hook it started has ended.
TEST_F(ProcessQueue, WaitsForTheHooksItStarted) {
  const fs::path note = meetings / "2025-03-04-weekly.md";
  const fs::path ran = home.root() / "hook-ran";
  orvane::test_support::write_text(note, "---\ntitle: Weekly\ntype: meeting\n---\n\n## Transcript\n\nhello\n");
  const fs::path hook = home.root() / "slow-hook";
  orvane::test_support::write_text(hook, "#!/bin/sh\nsleep 1\necho \"$1\" > '" + ran.string() + "'\n");
  fs::permissions(hook, fs::perms::owner_all);
  home.write_config("output_dir = \"" + meetings.string() + "\"\n[hooks]\npost_record = \"" + hook.string() + "\"\n");
  jobs::ProcessingJob job = archived_job(home.root() / "call.wav");
  job.output_path = note;
  job.speakers_pending = true;
  ASSERT_TRUE(jobs::write_job_to(jobs::job_archive_path("job-1"), job));

  const Outcome r = run_worker();
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(slurp(ran), note.string() + "\n");
}

}  // namespace
}  // namespace orvane::cli_app
