// `pellum process-queue` through the real binary, on what an earlier run left behind: a
// pending `.mov` hand-off, a deferred speaker pass whose post-record hook is slow, and
// the queue of a home copied with `cp -r`.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "engine_home.hpp"
#include "program.hpp"
#include "orvane/base/data_paths.hpp"
#include "orvane/capture/mov_handoff.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/job_record.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/test_support/copied_home.hpp"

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

// The recorder's hand-off survives a worker start: the late `.mov` the recorder writes
// in `native-captures` takes the place the recording kept for it.
TEST_F(ProcessQueue, StartUpAttachesAPendingMovToItsJob) {
  const fs::path audio = meetings / "call.system.wav";
  const fs::path placeholder = meetings / "call.mov";
  const fs::path late = home.data() / "native-captures" / "recorded.mov";
  orvane::test_support::write_text(audio, "RIFF");
  orvane::test_support::write_text(placeholder, std::string(capture::mov_handoff::placeholder_text));
  fs::create_directories(late.parent_path());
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

// A home whose recording waits in the queue, copied whole with `cp -r`: the copy's
// `pellum process-queue` works on the copy's job and changes no file of the original,
// whether this version queued it (its record names its audio relative to the data
// directory) or an older one did (by its absolute path, the original's).
TEST(CopiedHomeProgram, ProcessingTheCopysQueueChangesNoFileOfTheOriginal) {
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "queued by an older version" : "queued by this version");
    Home original;
    ASSERT_EQ(testing::set_up_engine_home(original), "");
    // Settings that name the home's own folders, as "~/" does wherever the home is.
    original.write_config("output_dir = \"~/notes\"\n[transcription]\nmodel = \"test\"\nmodel_path = \"~/models\"\n"
                          "vad_model = \"\"\nmin_words = 0\n[diarization]\nengine = \"none\"\n");
    std::string id;
    {
      orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", original.data().string()};
      const fs::path capture = original.data() / "current.wav";
      orvane::test_support::write_text(capture, orvane::test_support::tone_wav());
      orvane::test_support::write_text(original.data() / "current.live.json", "{\"version\":1,\"fed_ms\":0}");
      auto job = jobs::enqueue_recording({.title = std::string("Original")}, capture, std::nullopt);
      ASSERT_TRUE(job) << job.error().text();
      id = job->id;
      if (older) {
        auto record = nlohmann::json::parse(slurp(jobs::job_path(id)));
        record["audio_path"] = job->audio_path.string();
        orvane::test_support::write_text(jobs::job_path(id), record.dump(2));
      }
    }
    ASSERT_TRUE(fs::exists(original.data() / "jobs" / (id + ".live.json")));
    const auto before = orvane::test_support::files_of(original.root());

    Home copy;
    fs::copy(original.root(), copy.root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    copy.use_cores(testing::engine_cores);
    const Outcome r = copy.run({"process-queue"}, {{"SPDLOG_LEVEL", "off"}});
    EXPECT_EQ(r.code(), 0) << r.err;

    EXPECT_EQ(orvane::test_support::files_of(original.root()), before) << "the copy's queue changed the original's files";
    orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", copy.data().string()};
    const auto processed = jobs::load_job(id);
    ASSERT_TRUE(processed);
    EXPECT_NE(processed->state, jobs::JobState::Queued);
    // This version's record names the copy's own audio; an older one's, the original's,
    // which is read where it lies.
    EXPECT_EQ(base::place_within(copy.root(), processed->audio_path).has_value(), !older)
        << processed->audio_path.string();
  }
}

}  // namespace
}  // namespace orvane::cli_app
