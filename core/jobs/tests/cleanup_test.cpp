#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/capture/screen.hpp"
#include "orvane/jobs/cleanup.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/jobs/new_note.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/note/meeting_delete/delete.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::jobs {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::read_text;
using test_support::write_text;

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class Cleanup : public ::testing::Test {
 protected:
  TempDir tmp_;
  fs::path data_ = tmp_.path() / "data";
  fs::path meetings_ = tmp_.path() / "meetings";
  ScopedEnv env_{"ORVANE_DATA_DIR", data_.string()};
  config::Config config_;

  Cleanup() {
    fs::create_directories(data_ / "jobs");
    fs::create_directories(meetings_);
    config_.output_dir = meetings_;
  }

  jobs::ProcessingJob job(const std::string& id, jobs::JobState state, const std::string& audio_name) {
    jobs::ProcessingJob j;
    j.id = id;
    j.state = state;
    j.created_at = now_local();
    j.audio_path = data_ / "jobs" / audio_name;
    write_text(j.audio_path, "RIFF");
    EXPECT_TRUE(write_job_to(is_terminal(state) ? job_archive_path(id) : job_path(id), j));
    return j;
  }
  fs::path screens(const std::string& stem) {
    const fs::path dir = data_ / "screens" / stem;
    fs::create_directories(dir);
    write_text(dir / "0001.png", "png");
    return dir;
  }
};

TEST_F(Cleanup, DeletingTheNoteOfAQueuedJobWithoutAWorkerDiscardsEverything) {
  jobs::ProcessingJob j = job("j", jobs::JobState::Queued, "j.voice.wav");
  write_text(data_ / "jobs" / "j.system.wav", "RIFF");
  write_text(data_ / "jobs" / "j.mov", "mov");
  const fs::path shots = screens("j");
  const fs::path note = meetings_ / "n.md";
  write_text(note, "---\ntitle: n\n---\n\nbody\n");
  ASSERT_TRUE(update_job_state("j", [&](jobs::ProcessingJob& x) { x.output_path = note; }));
  ASSERT_TRUE(fs::exists(job_lock_path("j")));

  EXPECT_EQ(cancel_jobs_for_output(note), 1u);
  for (const char* name : {"j.json", "j.voice.wav", "j.system.wav", "j.mov", "j.cancel", ".locks/j.lock"})
    EXPECT_FALSE(fs::exists(data_ / "jobs" / name)) << name;
  EXPECT_FALSE(fs::exists(shots));
  EXPECT_FALSE(fs::exists(note));
}

// Whether a worker runs, for the note's jobs, is its lock's answer alone: a worker that
// holds it (wherever it runs, its pid naming nobody here) discards the job itself, so
// only the cancel file is written; the worker's file naming a live process that holds
// nothing, or no file, leaves the job to be discarded at once.
TEST_F(Cleanup, ADeletedNotesJobIsLeftToAWorkerOnlyWhileOneHoldsTheLock) {
  enum class Worker { None, AnUnlockedLivePid, Held, HeldInItsOwnNamespace };
  struct Row {
    std::string name;
    Worker worker;
    bool left_to_it;
  };
  std::vector<Row> rows = {
      {"no worker", Worker::None, false},
      {"the worker's file naming a process that holds nothing", Worker::AnUnlockedLivePid, false},
      {"a worker holding the lock", Worker::Held, true},
  };
  if (test_support::LockHolder::namespaces_possible())
    rows.push_back({"a worker holding the lock in its own pid namespace", Worker::HeldInItsOwnNamespace, true});
  test_support::ChildProcess lives_on(test_support::sleep_argv());
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = "r" + std::to_string(n++);
    std::optional<test_support::LockHolder> worker;
    if (row.worker == Worker::AnUnlockedLivePid) write_text(worker_pid_path(), std::to_string(lives_on.pid()));
    if (row.worker == Worker::Held) worker.emplace(worker_pid_path());
    if (row.worker == Worker::HeldInItsOwnNamespace) worker.emplace(worker_pid_path(), std::nullopt, true);
    jobs::ProcessingJob j = job(id, jobs::JobState::Queued, id + ".wav");
    const fs::path note = meetings_ / (id + ".md");
    ASSERT_TRUE(update_job_state(id, [&](jobs::ProcessingJob& x) { x.output_path = note; }));

    EXPECT_EQ(cancel_jobs_for_output(note), 1u);
    EXPECT_EQ(fs::exists(j.audio_path), row.left_to_it);
    EXPECT_EQ(fs::exists(job_path(id)), row.left_to_it);
    EXPECT_EQ(cancel_requested(id), row.left_to_it);
    worker.reset();
    fs::remove(worker_pid_path());
  }
}

TEST_F(Cleanup, WithAWorkerRunningOnlyTheCancelFileIsWritten) {
  auto guard = create_worker_guard();
  ASSERT_TRUE(guard);
  jobs::ProcessingJob j = job("j", jobs::JobState::Transcribing, "j.wav");
  const fs::path note = meetings_ / "n.md";
  ASSERT_TRUE(update_job_state("j", [&](jobs::ProcessingJob& x) { x.output_path = note; }));
  jobs::ProcessingJob done = job("c", jobs::JobState::Complete, "c.wav");
  ASSERT_TRUE(update_job_state("c", [&](jobs::ProcessingJob& x) { x.output_path = note; }));

  EXPECT_EQ(cancel_jobs_for_output(note), 1u);
  EXPECT_EQ(read_text(cancel_path("j")), "discarded\n");
  EXPECT_TRUE(cancel_requested("j"));
  EXPECT_FALSE(cancel_requested("c"));
  EXPECT_TRUE(fs::exists(j.audio_path));
  EXPECT_TRUE(fs::exists(job_path("j")));
}

// A capture as its recorder leaves it, queued by the enqueue every recording takes: its
// audio, the stems of its kind, the live transcript's manifest, the speakers' sidecar and
// its screen-context folder. Whatever landed in `jobs/` under the job's name, and the
// folder, is what the capture made; every road that deletes the recording leaves none of
// it (the record stays where the road keeps it), and a `.mov` still being written goes
// too.
TEST_F(Cleanup, EveryDeleteRoadLeavesNoFileTheCaptureMade) {
  struct Kind {
    std::string name;
    std::vector<std::string> files;  // in the recorder's folder; the first is the one queued
    bool pending_mov = false;        // the call's `.mov` is still being written
  };
  const std::vector<Kind> kinds = {
      {"a microphone recording", {"rec.wav"}},
      {"a recording with its two stems", {"rec.wav", "rec.voice.wav", "rec.system.wav"}},
      {"a call's stems and its .mov", {"call.voice.wav", "call.system.wav", "call.mov"}},
      {"a call's .mov with its stems beside", {"call.mov", "call.voice.wav", "call.system.wav"}},
      {"a call whose .mov is still being written", {"call.mov", "call.voice.wav", "call.system.wav"}, true},
  };
  const auto now = base::timefmt::Clock::now();
  const auto ended = [&](const std::string& id, jobs::JobState state, std::chrono::hours ago) {
    ASSERT_TRUE(update_job_state(id, [&](jobs::ProcessingJob& x) {
      x.state = state;
      x.finished_at = base::timefmt::to_local(now - ago);
    }));
  };
  struct Road {
    std::string name;
    std::function<void(const jobs::ProcessingJob&, const fs::path& note)> act;
  };
  const std::vector<Road> roads = {
      {"the card's Delete recording",
       [&](const jobs::ProcessingJob& j, const fs::path&) {
         ended(j.id, jobs::JobState::NothingToTranscribe, std::chrono::hours(0));
         EXPECT_EQ(discard_empty_recording(j.id), true);
       }},
      {"the pruning of a week-old empty recording",
       [&](const jobs::ProcessingJob& j, const fs::path&) {
         ended(j.id, jobs::JobState::NothingToTranscribe, std::chrono::hours(8 * 24));
         EXPECT_EQ(prune_empty_recordings(now), 1u);
       }},
      {"discarding the job", [](const jobs::ProcessingJob& j, const fs::path&) { discard_job(j, std::nullopt); }},
      {"deleting the note of its unfinished job", [](const jobs::ProcessingJob&, const fs::path& note) {
         EXPECT_EQ(cancel_jobs_for_output(note), 1u);
       }},
      {"discarding its note from the libreta",
       [&](const jobs::ProcessingJob& j, const fs::path& note) {
         ended(j.id, jobs::JobState::NeedsReview, std::chrono::hours(0));
         ASSERT_TRUE(new_note::discard(config_, note));
       }},
      {"deleting its meeting with the audio",
       [&](const jobs::ProcessingJob& j, const fs::path& note) {
         ended(j.id, jobs::JobState::NeedsReview, std::chrono::hours(0));
         ASSERT_TRUE(note::meeting_delete::delete_meeting(note, true));
         EXPECT_EQ(delete_captures_for_output(note), 1u);
       }},
  };
  // Where the call recorder writes, as sysrec does: the data directory's own folder.
  const fs::path recorder = data_ / "native-captures";
  for (const Kind& kind : kinds)
    for (const Road& road : roads) {
      SCOPED_TRACE(kind.name + ", " + road.name);
      std::error_code ec;
      fs::remove_all(data_, ec);
      fs::remove_all(recorder, ec);
      fs::create_directories(data_ / "jobs");
      fs::create_directories(recorder);
      for (const auto& name : kind.files) write_text(recorder / name, "RIFF");
      const fs::path base = capture_files(recorder / kind.files.front()).front();
      write_text(fs::path(base).replace_extension("live.json"), "{}");
      write_text(fs::path(base).replace_extension("active-speakers.jsonl"), "{}\n");
      fs::create_directories(capture::screen::screens_dir_for(base));
      write_text(capture::screen::screens_dir_for(base) / "0001.png", "png");
      const fs::path mov = recorder / "call.mov";
      RecordingJobInfo info;
      info.title = "Standup";
      auto queued = enqueue_recording(info, recorder / kind.files.front(),
                                      kind.pending_mov ? std::optional<PendingVideo>(PendingVideo{}) : std::nullopt);
      ASSERT_TRUE(queued) << queued.error().text();
      const std::string id = queued->id;
      const fs::path screens = capture::screen::screens_dir_for(capture_files(queued->audio_path).front());
      ASSERT_TRUE(fs::is_directory(screens));
      std::vector<fs::path> made;
      for (const auto& entry : fs::directory_iterator(data_ / "jobs"))
        if (entry.is_regular_file() && entry.path().filename().string().starts_with(id + ".") &&
            entry.path().filename() != id + ".json")
          made.push_back(entry.path());
      ASSERT_GE(made.size(), 2u) << "the capture came in with no companion";
      const fs::path note = meetings_ / (id + ".md");
      write_text(note, "---\ntitle: Standup\ntype: meeting\n---\n\nbody\n");
      ASSERT_TRUE(update_job_state(id, [&](jobs::ProcessingJob& x) { x.output_path = note; }));

      road.act(*load_job(id), note);

      for (const auto& file : made) EXPECT_FALSE(fs::exists(file)) << file.filename() << " stays";
      for (const auto& entry : fs::directory_iterator(data_ / "jobs"))
        EXPECT_FALSE(entry.is_regular_file() && entry.path().filename().string().starts_with(id + "."))
            << entry.path().filename() << " stays";
      EXPECT_FALSE(fs::exists(screens)) << "the screen-context folder stays";
      if (kind.pending_mov) {
        EXPECT_FALSE(fs::exists(mov)) << "the .mov still being written stays";
      }
    }
}

TEST_F(Cleanup, EmptyRecordings) {
  jobs::ProcessingJob failed = job("f", jobs::JobState::Failed, "f.wav");
  EXPECT_EQ(discard_empty_recording("f"), false);
  EXPECT_TRUE(fs::exists(failed.audio_path));

  jobs::ProcessingJob empty = job("e", jobs::JobState::NothingToTranscribe, "e.wav");
  EXPECT_EQ(discard_empty_recording("e"), true);
  EXPECT_FALSE(fs::exists(empty.audio_path));
  EXPECT_TRUE(load_job("e")->notice_dismissed_at);

  const auto now = base::timefmt::Clock::now();
  auto finished = [&](const std::string& id, std::chrono::hours ago, bool with_audio) {
    jobs::ProcessingJob j = job(id, jobs::JobState::NothingToTranscribe, id + ".wav");
    ASSERT_TRUE(update_job_state(id, [&](jobs::ProcessingJob& x) { x.finished_at = base::timefmt::to_local(now - ago); }));
    if (!with_audio) fs::remove(j.audio_path);
  };
  finished("old", std::chrono::hours(8 * 24), true);
  finished("young", std::chrono::hours(6 * 24), true);
  finished("bare", std::chrono::hours(8 * 24), false);
  EXPECT_EQ(prune_empty_recordings(now), 1u);
  EXPECT_FALSE(fs::exists(data_ / "jobs" / "old.wav"));
  EXPECT_TRUE(fs::exists(data_ / "jobs" / "young.wav"));
  EXPECT_TRUE(load_job("old"));  // the record stays
}

TEST_F(Cleanup, NotePresence) {
  write_text(meetings_ / "here.md", "x");
  EXPECT_EQ(note_presence(meetings_ / "here.md"), NotePresence::Present);
  EXPECT_EQ(note_presence(meetings_ / "gone.md"), NotePresence::Gone);
  EXPECT_EQ(note_presence(meetings_ / "removed" / "n.md"), NotePresence::Unknown);
}

TEST_F(Cleanup, PanicMessages) {
  EXPECT_EQ(panic_message(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
  EXPECT_EQ(panic_message(std::make_exception_ptr(std::string("owned"))), "owned");
  EXPECT_EQ(panic_message(std::make_exception_ptr(42)), "panic payload was not a string");
}

TEST_F(Cleanup, PreservedCapturesLandBesideTheNote) {
  const std::pair<std::string, std::string> cases[] = {
      {"capture.m4a", "x.m4a"}, {"capture", "x.wav"}, {"capture.", "x.wav"}};
  int n = 0;
  for (const auto& [name, want] : cases) {
    const std::string id = "p" + std::to_string(n++);
    fs::create_directories(data_ / "jobs" / id);
    jobs::ProcessingJob j = job(id, jobs::JobState::Complete, id + "/" + name);
    j.output_path = meetings_ / id / "x.md";
    fs::create_directories(meetings_ / id);
    preserve_capture_locked(j, config_);
    const fs::path dest = meetings_ / id / want;
    EXPECT_TRUE(fs::exists(dest)) << name;
    EXPECT_EQ(mode_of(dest), 0600u) << name;
    EXPECT_FALSE(fs::exists(j.audio_path)) << name;
    EXPECT_EQ(load_job(id)->audio_path, dest) << name;
  }
}

TEST_F(Cleanup, CallGroupMovesTogetherAndScreensFollowTheSetting) {
  jobs::ProcessingJob j = job("g", jobs::JobState::Complete, "base.voice.wav");
  write_text(data_ / "jobs" / "base.system.wav", "RIFF");
  const fs::path shots = screens("base");
  j.output_path = meetings_ / "x.md";
  config_.screen_context.keep_after_summary = true;
  preserve_capture_locked(j, config_);
  for (const char* name : {"x.voice.wav", "x.system.wav"}) EXPECT_TRUE(fs::exists(meetings_ / name)) << name;
  EXPECT_FALSE(fs::exists(meetings_ / "x.mov"));
  EXPECT_EQ(load_job("g")->audio_path, meetings_ / "x.voice.wav");
  EXPECT_TRUE(fs::exists(shots));
}

// A file already holding the preserved name is never overwritten: both stay, and the
// job keeps pointing at its own capture.
TEST_F(Cleanup, ATakenNameKeepsBothFiles) {
  jobs::ProcessingJob j = job("t", jobs::JobState::Complete, "t.wav");
  j.output_path = meetings_ / "x.md";
  write_text(meetings_ / "x.wav", "earlier recording");
  const fs::path shots = screens("t");
  preserve_capture_locked(j, config_);
  EXPECT_EQ(read_text(meetings_ / "x.wav"), "earlier recording");
  EXPECT_EQ(read_text(j.audio_path), "RIFF");
  EXPECT_EQ(load_job("t")->audio_path, j.audio_path);
  EXPECT_TRUE(fs::exists(shots));
}

TEST_F(Cleanup, NoteMovedIntoTheArchiveOrDeleted) {
  jobs::ProcessingJob j = job("a", jobs::JobState::Complete, "a.wav");
  fs::create_directories(meetings_ / "archive");
  write_text(meetings_ / "archive" / "n.md", "note");
  EXPECT_TRUE(follow_note_into_archive(j, meetings_ / "n.md", config_));
  EXPECT_TRUE(fs::exists(meetings_ / "archive" / "n.wav"));

  jobs::ProcessingJob d = job("d", jobs::JobState::Complete, "d.wav");
  EXPECT_TRUE(follow_note_into_archive(d, meetings_ / "m.md", config_));
  EXPECT_FALSE(fs::exists(d.audio_path));
}

}  // namespace
}  // namespace orvane::jobs
