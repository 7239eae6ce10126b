#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/core.h>

#include <sys/stat.h>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/base/text/shell.hpp"
#include "orvane/jobs/cleanup.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/jobs_worker/worker.hpp"
#include "orvane/test_support/captured_log.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"
#include "worker_seam.hpp"

namespace orvane::jobs_worker {
namespace {

namespace fs = std::filesystem;
using test_support::ForkedChild;
using test_support::ScopedEnv;
using test_support::ScopedTz;
using test_support::Signal;
using test_support::TempDir;
using test_support::read_text;
using test_support::write_text;

base::timefmt::DateTime at(int minute, int second = 0, std::uint32_t nanos = 0) {
  return {2025, 3, 4, 10, minute, second, nanos, 0};
}

// What a scripted transcription answers: the transcript note it wrote.
struct Scripted {
  note::markdown::WriteResult note;
  bool empty = false;
  std::optional<jobs::EmptyCaptureReason> speech_verdict;
};
using ScriptedOutcome = std::expected<Scripted, OrvaneError>;

// A scripted pipeline: the transcriber writes a note (into the one it is handed, if
// any) and answers what the test scripted for the job's audio; enrichment reports its
// three stages and may defer a speaker pass.
class Worker : public ::testing::Test {
 protected:
  TempDir tmp_;
  fs::path data_ = tmp_.path() / "data";
  fs::path meetings_ = tmp_.path() / "meetings";
  ScopedEnv env_{"ORVANE_DATA_DIR", data_.string()};
  ScopedTz tz_{"UTC0"};
  config::Config config_;
  WorkerServices services_;
  std::vector<std::string> calls_;
  std::map<std::string, std::function<ScriptedOutcome()>> scripted_;
  std::vector<std::string> defer_for_;
  std::vector<jobs::ProcessingJob> updates_;

  Worker() {
    fs::create_directories(meetings_);
    config_.output_dir = meetings_;
    services_.transcribe = as_transcriber([this](pipeline::MeetingRun& r) -> ScriptedOutcome {
      const std::string id = r.input.audio.stem().string();
      calls_.push_back("transcribe " + id + (r.input.write_into ? " into" : ""));
      if (auto it = scripted_.find(id); it != scripted_.end()) return it->second();
      return write_note(id, r.input.write_into);
    });
    services_.enrich = [this](pipeline::MeetingRun& run) -> std::expected<void, WorkerError> {
      const std::string id = run.input.audio.stem().string();
      calls_.push_back("enrich " + id);
      using S = pipeline::PipelineStage;
      for (S stage : {S::Diarizing, S::Summarizing, S::Saving}) run.report_stage(stage);
      if (std::find(defer_for_.begin(), defer_for_.end(), id) != defer_for_.end()) run.deferred.input.emplace();
      return {};
    };
    services_.refine_speakers = [this](pipeline::MeetingRun& run) {
      calls_.push_back("refine " + run.input.audio.stem().string());
      return SpeakerPassResult{true, std::nullopt, 2};
    };
    services_.when_final.push_back(note::function_hook("hook", [this](const note::WrittenNote& note) {
      calls_.push_back("hook " + note.path.filename().string());
      return std::expected<void, note::AfterWriteError>{};
    }));
  }

  // A scripted transcription's answer applied to the job's run.
  static std::function<std::expected<void, OrvaneError>(pipeline::MeetingRun&)> as_transcriber(
      std::function<ScriptedOutcome(pipeline::MeetingRun&)> script) {
    return [script = std::move(script)](pipeline::MeetingRun& run) -> std::expected<void, OrvaneError> {
      ScriptedOutcome out = script(run);
      if (!out) return std::unexpected(std::move(out.error()));
      run.written = out->note;
      run.transcribed.empty = out->empty;
      run.transcribed.speech_verdict = out->speech_verdict;
      return {};
    };
  }

  Scripted write_note(const std::string& id, const std::optional<fs::path>& into) {
    const fs::path note = into ? *into : meetings_ / (id + ".md");
    write_text(note, "---\ntitle: " + id + "\n---\n\ntranscript of " + id + "\n");
    Scripted artifact;
    artifact.note = {note, "Title " + id, 5, note::markdown::ContentType::Meeting};
    return artifact;
  }

  jobs::ProcessingJob queue(const std::string& id, base::timefmt::DateTime created = at(0)) {
    jobs::ProcessingJob j;
    j.id = id;
    j.created_at = created;
    j.stage = "Queued for processing";
    j.audio_path = data_ / "jobs" / (id + ".wav");
    fs::create_directories(data_ / "jobs");
    write_text(j.audio_path, "RIFF");
    EXPECT_TRUE(jobs::write_job_to(jobs::job_path(id), j));
    return j;
  }

  std::expected<void, OrvaneError> run() {
    return process_pending_jobs_with_transcriber(
        config_, [this](const jobs::ProcessingJob& j) { updates_.push_back(j); }, services_);
  }

  static std::vector<fs::path> notes_in(const fs::path& dir) {
    std::vector<fs::path> notes;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".md") notes.push_back(e.path());
    return notes;
  }
};

TEST_F(Worker, EmptyQueueDrainsAtOnce) {
  ASSERT_TRUE(run());
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(fs::exists(storage::pid::processing_status_path()));
  EXPECT_FALSE(fs::exists(jobs::worker_pid_path()));
}

// A job queued as the worker finds the queue empty starts no worker of its own (its road
// sees this one hold the lock): the worker looks again once it let the lock go, and
// takes it.
TEST_F(Worker, AJobQueuedAsTheWorkerEndsIsTakenBeforeItEnds) {
  queue("first");
  int drained = 0;
  const WorkerSeam::ScopedHook hook([&](std::string_view point) {
    if (point != "drained" || ++drained > 1) return;
    EXPECT_TRUE(jobs::worker_active());
    EXPECT_FALSE(jobs::worker_wanted()) << "a road that queues now starts no worker";
    queue("late", at(1));
  });
  ASSERT_TRUE(run());
  EXPECT_EQ(drained, 2);
  for (const char* id : {"first", "late"}) {
    const auto job = jobs::load_job(id);
    ASSERT_TRUE(job) << id;
    EXPECT_EQ(job->state, jobs::JobState::Complete) << id;
  }
  EXPECT_FALSE(fs::exists(jobs::worker_pid_path()));
}

TEST_F(Worker, JobsOldestFirstAndDeferredPassesOnlyWhenNothingIsQueued) {
  queue("b", at(5));
  queue("a", at(1));
  defer_for_ = {"a"};
  ASSERT_TRUE(run());
  EXPECT_EQ(calls_, (std::vector<std::string>{"transcribe a", "enrich a", "transcribe b", "enrich b", "hook b.md",
                                               "refine a", "hook a.md"}));
  auto a = jobs::load_job_with_source("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->source, jobs::JobSource::Archive);
  EXPECT_EQ(a->job.state, jobs::JobState::Complete);
  EXPECT_FALSE(a->job.stage);
  EXPECT_FALSE(a->job.speakers_pending);
  EXPECT_EQ(a->job.run_stage, jobs::RunStage::Done);
  EXPECT_FALSE(a->job.owner_pid);
  EXPECT_EQ(a->job.word_count, 5u);
  // Preserved beside its note once the pass closed.
  EXPECT_EQ(a->job.audio_path, meetings_ / "a.wav");
  EXPECT_TRUE(fs::exists(meetings_ / "a.wav"));

  std::vector<jobs::JobState> seen;
  for (const auto& u : updates_)
    if (u.id == "b") seen.push_back(u.state);
  EXPECT_EQ(seen, (std::vector<jobs::JobState>{jobs::JobState::Transcribing, jobs::JobState::TranscriptOnly, jobs::JobState::Diarizing,
                                         jobs::JobState::Summarizing, jobs::JobState::Saving, jobs::JobState::Complete}));
}

TEST_F(Worker, TranscriptionOutcomesMapToStatesAndTexts) {
  using T = TranscribeError;
  using R = NothingToTranscribeReason;
  struct Case {
    std::string id;
    std::function<ScriptedOutcome()> outcome;
    jobs::JobState state;
    std::optional<jobs::EmptyCaptureReason> empty;
    std::optional<std::string> error;
  };
  auto err = [](T e) { return [e] { return ScriptedOutcome(std::unexpected(OrvaneError(e))); }; };
  const std::vector<Case> cases = {
      {"empty-audio", err(T::EmptyAudio{}), jobs::JobState::NothingToTranscribe, jobs::EmptyCaptureReason::NoSpeech, std::nullopt},
      {"few-words", err(T::EmptyTranscript{3}), jobs::JobState::NothingToTranscribe, jobs::EmptyCaptureReason::NoSpeech,
       std::nullopt},
      {"mic", err(T::NothingToTranscribe{R::MicrophoneSilent}), jobs::JobState::NothingToTranscribe,
       jobs::EmptyCaptureReason::MicrophoneSilent, std::nullopt},
      {"call", err(T::NothingToTranscribe{R::CallAudioSilent}), jobs::JobState::NothingToTranscribe,
       jobs::EmptyCaptureReason::CallAudioSilent, std::nullopt},
      {"busy", err(T::NothingToTranscribe{R::Busy}), jobs::JobState::Failed, std::nullopt,
       OrvaneError(T(T::NothingToTranscribe{R::Busy})).text()},
      {"engine", err(T::TranscriptionFailed{"decoder broke"}), jobs::JobState::Failed, std::nullopt,
       OrvaneError(T(T::TranscriptionFailed{"decoder broke"})).text()},
      {"panic", [] () -> ScriptedOutcome { throw std::runtime_error("boom"); },
       jobs::JobState::Failed, std::nullopt, "transcription worker panicked: boom"},
      // Without a model the capture stays in the queue's folder; the message says how to
      // make its note later.
      {"no-model", err(T::ModelNotFound{"To fix this, run:\n\n    pellum setup --model small\n"}),
       jobs::JobState::Failed, std::nullopt,
       "Transcription model not found. To fix this, run:\n\n    pellum setup --model small\nThe recording is kept at " +
           (data_ / "jobs" / "no-model.wav").string() +
           ". Once a model is installed, make its note with: pellum process " +
           base::text::shell_quote((data_ / "jobs" / "no-model.wav").string()) + " --content-type meeting"},
  };
  int minute = 0;
  for (const auto& c : cases) {
    queue(c.id, at(minute++));
    scripted_[c.id] = c.outcome;
  }
  queue("fine", at(minute));
  ASSERT_TRUE(run());
  for (const auto& c : cases) {
    auto j = jobs::load_job(c.id);
    ASSERT_TRUE(j) << c.id;
    EXPECT_EQ(j->state, c.state) << c.id;
    EXPECT_EQ(j->stage, std::string(*jobs::default_stage(c.state))) << c.id;
    EXPECT_EQ(j->empty_capture, c.empty) << c.id;
    EXPECT_EQ(j->error, c.error) << c.id;
    EXPECT_TRUE(j->finished_at) << c.id;
    EXPECT_FALSE(j->owner_pid) << c.id;
  }
  EXPECT_EQ(jobs::load_job("fine")->state, jobs::JobState::Complete);  // the worker went on
}

TEST_F(Worker, EmptyArtifactNeedsReviewUnlessThePipelineKnowsWhy) {
  queue("review", at(0));
  queue("silent", at(1));
  scripted_["review"] = [this] { auto a = write_note("review", std::nullopt); a.empty = true; return a; };
  scripted_["silent"] = [this] {
    auto a = write_note("silent", std::nullopt);
    a.empty = true;
    a.speech_verdict = jobs::EmptyCaptureReason::MicrophoneSilent;
    return a;
  };
  ASSERT_TRUE(run());
  EXPECT_EQ(jobs::load_job("review")->state, jobs::JobState::NeedsReview);
  EXPECT_EQ(jobs::load_job("silent")->state, jobs::JobState::NothingToTranscribe);
  EXPECT_EQ(jobs::load_job("silent")->output_path, meetings_ / "silent.md");
  EXPECT_EQ(std::count_if(calls_.begin(), calls_.end(), [](const std::string& c) { return c.starts_with("enrich"); }),
            0);
}

TEST_F(Worker, EnrichmentFailureAndPanicFailTheJob) {
  queue("err", at(0));
  queue("panic", at(1));
  services_.enrich = [](pipeline::MeetingRun& run) -> std::expected<void, WorkerError> {
    if (run.input.audio.stem() == "panic") throw std::runtime_error("lost");
    return std::unexpected(WorkerError::Failed{"summary provider failed"});
  };
  ASSERT_TRUE(run());
  EXPECT_EQ(jobs::load_job("err")->error, "summary provider failed");
  EXPECT_EQ(jobs::load_job("panic")->error, "enrichment worker panicked: lost");
  EXPECT_EQ(jobs::load_job("panic")->state, jobs::JobState::Failed);
}

TEST_F(Worker, CancelBeforeClaimAndAfterTranscription) {
  queue("before", at(0));
  queue("after", at(1));
  queue("next", at(2));
  write_text(jobs::cancel_path("before"), "discarded\n");
  scripted_["after"] = [this] {
    write_text(jobs::cancel_path("after"), "discarded\n");
    return write_note("after", std::nullopt);
  };
  ASSERT_TRUE(run());
  for (const char* id : {"before", "after"}) {
    EXPECT_FALSE(jobs::load_job(id)) << id;
    EXPECT_FALSE(fs::exists(jobs::cancel_path(id))) << id;
    EXPECT_FALSE(fs::exists(data_ / "jobs" / (std::string(id) + ".wav"))) << id;
  }
  EXPECT_FALSE(fs::exists(meetings_ / "after.md"));
  EXPECT_EQ(calls_.front(), "transcribe after");
  EXPECT_EQ(jobs::load_job("next")->state, jobs::JobState::Complete);
}

// A recording of a pre-created note: under 10 whole seconds the capture is dropped and
// the note stays as the user wrote it; at 10 seconds it is transcribed into that note,
// which it becomes, and no second note is written beside it.
TEST_F(Worker, ShortRecordingIntoAPreCreatedNote) {
  const std::pair<std::string, base::timefmt::DateTime> cases[] = {{"short", at(0, 9, 900'000'000)}, {"long", at(0, 10)}};
  const auto note_of = [&](const std::string& id) { return meetings_ / ("note-" + id + ".md"); };
  services_.note_for_recording = [&](const config::Config&, const fs::path& p) -> std::optional<PreCreatedNote> {
    if (p != note_of("short") && p != note_of("long")) return std::nullopt;
    return PreCreatedNote{{"my notes"}, std::string("Planning"), std::nullopt};
  };
  int minute = 0;
  for (const auto& [id, finish] : cases) {
    write_text(note_of(id), "my notes\n");
    queue(id, at(minute++));
    ASSERT_TRUE(jobs::update_job_state(id, [&](jobs::ProcessingJob& j) {
      j.output_path = note_of(id);
      j.recording_started_at = at(0);
      j.recording_finished_at = finish;
    }));
  }
  ASSERT_TRUE(run());
  auto s = jobs::load_job("short");
  EXPECT_EQ(s->state, jobs::JobState::NeedsReview);
  EXPECT_EQ(s->stage, "Nothing to transcribe; the note stays as written");
  EXPECT_EQ(s->error, "Shorter than 10 seconds: the note stays as written.");
  EXPECT_FALSE(fs::exists(data_ / "jobs" / "short.wav"));
  EXPECT_EQ(read_text(note_of("short")), "my notes\n");
  const auto long_job = jobs::load_job("long");
  EXPECT_EQ(long_job->state, jobs::JobState::Complete);
  EXPECT_EQ(calls_.front(), "transcribe long into");
  EXPECT_EQ(long_job->output_path, note_of("long"));
  EXPECT_EQ(read_text(note_of("long")), "---\ntitle: long\n---\n\ntranscript of long\n");
  EXPECT_FALSE(fs::exists(meetings_ / "long.md")) << "a second note beside the one recorded into";
}

// Every kind of entry the worker's listing can meet beside a queued job: none is taken
// for a job it could not claim, so none holds the queue (a loop that claimed one again
// and again took a core and left every later recording queued for good), and a job
// that cannot be claimed is named once and left as it was. Each worker runs in a child
// that must end within a deadline a loaded machine meets; the job behind the entry is
// processed.
TEST_F(Worker, AnEntryThatCannotBeClaimedNeverHoldsTheQueue) {
  const fs::path jobs = data_ / "jobs";
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  // An ended job, and the queued record it had before it was processed.
  const auto ended = [&](const std::string& id) {
    jobs::ProcessingJob queued = queue(id, at(0));
    jobs::ProcessingJob done = queued;
    done.state = jobs::JobState::Complete;
    done.stage.reset();
    fs::remove(jobs::job_path(id));
    EXPECT_TRUE(jobs::write_job_to(jobs::job_archive_path(id), done));
    return queued;
  };
  struct Row {
    std::string what;
    std::function<void()> make;
    std::string left;  // the entry, as the worker must leave it
    std::string named;  // what the log says once, if anything
  };
  std::vector<std::unique_ptr<ForkedChild>> holders;
  Signal held;
  const std::vector<Row> rows = {
      {"a writer's staging file holding a queued record", [&] {
         const auto record = ended("e1");
         write_text(jobs / ".tmpAAAAAA.e1.json", jobs::job_text(record));
       }, ".tmpAAAAAA.e1.json", ""},
      {"a record under another job's name", [&] {
         const auto record = ended("e2");
         write_text(jobs / "copied.json", jobs::job_text(record));
       }, "copied.json", "its id \"e2\" is not its file name \"copied\""},
      {"a link to a queued record", [&] {
         fs::create_directories(elsewhere);
         queue("linked", at(0));
         fs::rename(jobs::job_path("linked"), elsewhere / "linked.json");
         fs::create_symlink(elsewhere / "linked.json", jobs::job_path("linked"));
       }, "linked.json", "not a regular file"},
      {"a FIFO with a record's name", [&] { ASSERT_EQ(::mkfifo((jobs / "fifo.json").c_str(), 0600), 0); },
       "fifo.json", "not a regular file"},
      {"a folder with a record's name", [&] { fs::create_directories(jobs / "folder.json"); }, "folder.json",
       "not a regular file"},
      {"a record that does not parse", [&] { write_text(jobs / "broken.json", "{not json"); }, "broken.json",
       "broken.json could not be read"},
      {"a job whose lock file cannot be made", [&] {
         queue("blocked", at(0));
         fs::create_directories(jobs / ".locks" / "blocked.lock");
       }, "blocked.json", "queued job blocked could not be claimed"},
      {"a job whose lock another process holds", [&] {
         queue("held", at(0));
         holders.push_back(std::make_unique<ForkedChild>([&] {
           auto lock = jobs::JobLock::take("held");
           if (!lock) return 1;
           held.raise();
           for (;;) ::pause();
         }));
         ASSERT_TRUE(held.wait());
       }, "held.json", "queued job held could not be claimed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(data_);
    fs::create_directories(jobs);
    holders.clear();
    row.make();
    queue("later", at(30));
    const fs::path entry = jobs / row.left;
    const auto before = fs::symlink_status(entry).type();
    const std::string bytes = before == fs::file_type::regular ? read_text(entry) : "";
    const fs::path log = tmp_.path() / "worker.log";
    ForkedChild worker([&] {
      int ended_well = 0;
      {
        test_support::CapturedWarnings warnings;
        ended_well = run() ? 0 : 1;
        write_text(log, warnings.text());
      }
      return ended_well;
    });
    const std::optional<int> ended_with = worker.wait_within(std::chrono::seconds(90));
    if (!ended_with) {
      ADD_FAILURE() << "the worker did not end within 90 s";
      continue;
    }
    EXPECT_EQ(*ended_with, 0);
    const auto later = jobs::load_job_with_source("later");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->job.state, jobs::JobState::Complete);
    EXPECT_EQ(fs::symlink_status(entry).type(), before);
    if (before == fs::file_type::regular) EXPECT_EQ(read_text(entry), bytes);
    const std::string said = read_text(log);
    if (row.named.empty()) {
      EXPECT_EQ(said.find(row.left), std::string::npos) << said;
    } else {
      const auto first = said.find(row.named);
      EXPECT_NE(first, std::string::npos) << said;
      EXPECT_EQ(said.find(row.named, first + 1), std::string::npos) << "named more than once:\n" << said;
    }
  }
}

TEST_F(Worker, LeftoverPassesAreClosedAtStart) {
  jobs::ProcessingJob done;
  done.id = "done";
  done.state = jobs::JobState::Complete;
  done.created_at = at(0);
  done.audio_path = data_ / "jobs" / "done.wav";
  done.output_path = meetings_ / "done.md";
  done.speakers_pending = true;
  fs::create_directories(data_ / "jobs");
  write_text(done.audio_path, "RIFF");
  write_text(*done.output_path, "note");
  ASSERT_TRUE(jobs::write_job_to(jobs::job_archive_path("done"), done));
  jobs::ProcessingJob bare = done;
  bare.id = "bare";
  bare.output_path.reset();
  ASSERT_TRUE(jobs::write_job_to(jobs::job_archive_path("bare"), bare));
  ASSERT_TRUE(jobs::write_job_to(jobs::job_path("bare"), bare));  // in both folders: closed once

  ASSERT_TRUE(run());
  EXPECT_EQ(calls_, std::vector<std::string>{"hook done.md"});  // no refinement again
  EXPECT_FALSE(jobs::load_job("done")->speakers_pending);
  EXPECT_FALSE(jobs::load_job("bare")->speakers_pending);
  EXPECT_TRUE(fs::exists(meetings_ / "done.wav"));
}

TEST_F(Worker, OrphanedCaptureIsAdoptedAndProcessed) {
  const std::string id = "job-20250304101500123-77-0";
  fs::create_directories(data_ / "jobs");
  write_text(data_ / "jobs" / (id + ".wav"), "RIFF");
  ASSERT_TRUE(run());
  auto job = jobs::load_job(id);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state, jobs::JobState::Complete);
  EXPECT_EQ(calls_.front(), "transcribe " + id);
}

TEST_F(Worker, SecondWorkerIsRefusedWhileOneRuns) {
  queue("j", at(0));
  Signal started, finish;
  services_.transcribe = as_transcriber([&](pipeline::MeetingRun&) -> ScriptedOutcome {
    started.raise();
    finish.wait();
    return write_note("j", std::nullopt);
  });
  ForkedChild child([&] { return run() ? 0 : 1; });
  ASSERT_TRUE(started.wait());
  auto second = process_pending_jobs_with_transcriber(config_, {}, WorkerServices{});
  ASSERT_FALSE(second);
  EXPECT_TRUE(std::holds_alternative<PidError>(second.error().value));
  EXPECT_EQ(jobs::load_job("j")->state, jobs::JobState::Transcribing);
  finish.raise();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(jobs::load_job("j")->state, jobs::JobState::Complete);
}

// A worker killed after it wrote the transcript note: the next listing requeues the
// job, and the next worker rewrites that note instead of writing a second one.
TEST_F(Worker, KilledWorkerIsRecoveredWithExactlyOneNote) {
  queue("j", at(0));
  Signal enriching;
  {
    WorkerServices dying = services_;
    dying.enrich = [&](pipeline::MeetingRun&) -> std::expected<void, WorkerError> {
      enriching.raise();
      for (;;) ::pause();
    };
    ForkedChild child([&] { return process_pending_jobs_with_transcriber(config_, {}, dying) ? 0 : 1; });
    ASSERT_TRUE(enriching.wait());
    EXPECT_EQ(jobs::load_job("j")->state, jobs::JobState::TranscriptOnly);
  }  // SIGKILL
  auto listed = jobs::list_jobs();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].state, jobs::JobState::Queued);
  EXPECT_EQ(listed[0].retry_count, 1u);
  EXPECT_EQ(listed[0].output_path, meetings_ / "j.md");

  calls_.clear();
  ASSERT_TRUE(run());
  EXPECT_EQ(calls_.front(), "transcribe j into");
  EXPECT_EQ(notes_in(meetings_).size(), 1u);
  EXPECT_EQ(jobs::load_job("j")->state, jobs::JobState::Complete);
}

// Each worker dies while transcribing; the third death fails the job for good.
TEST_F(Worker, ThirdDeathFailsTheJob) {
  queue("j", at(0));
  for (std::uint32_t death = 1; death <= 3; ++death) {
    Signal transcribing;
    WorkerServices dying = services_;
    dying.transcribe = as_transcriber([&](pipeline::MeetingRun&) -> ScriptedOutcome {
      transcribing.raise();
      for (;;) ::pause();
    });
    {
      ForkedChild child([&] { return process_pending_jobs_with_transcriber(config_, {}, dying) ? 0 : 1; });
      ASSERT_TRUE(transcribing.wait());
      // Alive and holding the guard: a listing leaves its job alone.
      EXPECT_EQ(jobs::list_jobs().front().state, jobs::JobState::Transcribing);
    }  // SIGKILL
    jobs::list_jobs();
    auto job = jobs::load_job("j");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->retry_count, death);
    EXPECT_EQ(job->state, death < 3 ? jobs::JobState::Queued : jobs::JobState::Failed);
  }
  EXPECT_EQ(jobs::load_job_with_source("j")->source, jobs::JobSource::Archive);
}

}  // namespace
}  // namespace orvane::jobs_worker
