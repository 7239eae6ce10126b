#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::jobs {
namespace {

namespace fs = std::filesystem;
using test_support::ForkedChild;
using test_support::ScopedEnv;
using test_support::ScopedTz;
using test_support::TempDir;
using test_support::read_text;
using test_support::write_text;

base::timefmt::DateTime at(int hour, int minute, int second = 0, std::uint32_t nanos = 0) {
  return {2025, 3, 4, hour, minute, second, nanos, 0};
}

class JobStore : public ::testing::Test {
 protected:
  TempDir tmp_;
  fs::path data_ = tmp_.path() / "data";
  ScopedEnv env_{"ORVANE_DATA_DIR", data_.string()};
  ScopedTz tz_{"UTC0"};

  jobs::ProcessingJob job(const std::string& id, jobs::JobState state, base::timefmt::DateTime created = at(10, 0)) {
    jobs::ProcessingJob j;
    j.id = id;
    j.state = state;
    j.created_at = created;
    j.audio_path = data_ / "jobs" / (id + ".wav");
    if (auto stage = default_stage(state)) j.stage = std::string(*stage);
    return j;
  }
  void put(const jobs::ProcessingJob& j, bool archived = false) {
    ASSERT_TRUE(write_job_to(archived ? job_archive_path(j.id) : job_path(j.id), j));
  }
  static std::vector<std::string> ids(const std::vector<jobs::ProcessingJob>& jobs) {
    std::vector<std::string> out;
    for (const auto& j : jobs) out.push_back(j.id);
    return out;
  }
};

TEST_F(JobStore, IdsOfOneMillisecondDifferOnlyInTheCounter) {
  const std::string a = new_job_id(), b = new_job_id();
  ASSERT_TRUE(a.starts_with("job-"));
  const std::string pid = "-" + std::to_string(::getpid()) + "-";
  ASSERT_NE(a.find(pid), std::string::npos);
  EXPECT_EQ(a.size() - a.rfind('-'), b.size() - b.rfind('-'));  // single-digit counters in a fresh run or not
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(4, 17).find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(std::stoull(b.substr(b.rfind('-') + 1)), std::stoull(a.substr(a.rfind('-') + 1)) + 1);
}

TEST_F(JobStore, ActiveJobsOldestFirstAndOnlyJsonFilesCount) {
  put(job("b", jobs::JobState::Queued, at(10, 5)));
  put(job("a", jobs::JobState::Queued, at(10, 10)));
  put(job("c", jobs::JobState::Queued, at(9, 0)));
  write_text(data_ / "jobs" / "x.json.tmp", "{}");
  write_text(data_ / "jobs" / "a.cancel", "discarded\n");
  EXPECT_EQ(ids(read_active_jobs()), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(read_text(data_ / "jobs" / ".archive-initialized-v1"), "v1");
}

TEST_F(JobStore, TerminalUpdateMovesToArchiveAndReplacesAStaleCopy) {
  put(job("j", jobs::JobState::Saving));
  jobs::ProcessingJob stale = job("j", jobs::JobState::Failed);
  stale.error = "old";
  put(stale, true);
  auto done = update_job_state("j", jobs::JobState::Complete);
  ASSERT_TRUE(done && *done);
  EXPECT_FALSE(fs::exists(job_path("j")));
  auto archived = load_job_with_source("j");
  ASSERT_TRUE(archived);
  EXPECT_EQ(archived->source, JobSource::Archive);
  EXPECT_EQ(archived->job.state, jobs::JobState::Complete);
  EXPECT_FALSE(archived->job.stage);
  EXPECT_FALSE(archived->job.error);
}

TEST_F(JobStore, MigrationSweepsTerminalRecordsLeftActive) {
  put(job("t", jobs::JobState::Failed));
  put(job("q", jobs::JobState::Queued));
  EXPECT_EQ(ids(read_active_jobs()), std::vector<std::string>{"q"});
  EXPECT_TRUE(fs::exists(job_archive_path("t")));
  // A terminal record left active after the sweep moves on its next update.
  put(job("u", jobs::JobState::Complete));
  ASSERT_TRUE(dismiss_job_notice("u"));
  EXPECT_FALSE(fs::exists(job_path("u")));
  EXPECT_TRUE(fs::exists(job_archive_path("u")));
  // Removing the marker sweeps again.
  put(job("v", jobs::JobState::Complete));
  fs::remove(data_ / "jobs" / ".archive-initialized-v1");
  read_active_jobs();
  EXPECT_TRUE(fs::exists(job_archive_path("v")));
}

TEST_F(JobStore, UnreadableActiveRecordFallsBackToTheArchive) {
  put(job("j", jobs::JobState::Failed), true);
  fs::create_directories(data_ / "jobs");
  write_text(job_path("j"), "{not json");
  auto loaded = load_job_with_source("j");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->source, JobSource::Archive);
}

TEST_F(JobStore, RecordsAreTheirTextInOwnerOnlyFilesAndAnUnreadableOneStaysPut) {
  put(job("j", jobs::JobState::Queued));
  auto updated = update_job_state("j", [](jobs::ProcessingJob& j) { j.title = "Weekly"; });
  ASSERT_TRUE(updated && *updated);
  EXPECT_EQ(read_text(job_path("j")), job_text(**updated));
  EXPECT_EQ(test_support::mode_of(job_path("j")), 0600u);
  EXPECT_EQ(test_support::mode_of(data_ / "jobs"), 0700u);

  write_text(job_path("bad"), "{not json");
  auto none = update_job_state("bad", jobs::JobState::Failed);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(read_text(job_path("bad")), "{not json");
  EXPECT_EQ(scan_jobs(data_ / "jobs").unreadable.size(), 1u);
}

TEST_F(JobStore, RequeueCases) {
  jobs::ProcessingJob failed = job("f", jobs::JobState::Failed);
  failed.output_path = data_ / "note.md";
  failed.title = "Weekly";
  failed.retry_count = 3;
  failed.error = "boom";
  failed.owner_pid = 42;
  put(failed, true);
  fs::create_directories(data_ / "jobs");
  write_text(failed.audio_path, "RIFF");
  put(job("c", jobs::JobState::Complete), true);
  put(job("q", jobs::JobState::Queued));
  jobs::ProcessingJob gone = job("g", jobs::JobState::NeedsReview);
  put(gone, true);

  auto requeued = requeue_job("f");
  ASSERT_TRUE(requeued && *requeued);
  EXPECT_EQ((*requeued)->state, jobs::JobState::Queued);
  EXPECT_EQ((*requeued)->stage, "Queued for processing");
  EXPECT_EQ((*requeued)->retry_count, 0u);
  EXPECT_EQ((*requeued)->output_path, failed.output_path);
  EXPECT_EQ((*requeued)->title, "Weekly");
  EXPECT_FALSE((*requeued)->error || (*requeued)->owner_pid);
  EXPECT_TRUE(fs::exists(job_path("f")));
  EXPECT_FALSE(fs::exists(job_archive_path("f")));

  for (const char* id : {"c", "q", "nope"}) {
    auto r = requeue_job(id);
    ASSERT_TRUE(r) << id;
    EXPECT_FALSE(*r) << id;
  }
  const std::string before = read_text(job_archive_path("g"));
  auto missing = requeue_job("g");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "audio file missing for job g");
  EXPECT_EQ(read_text(job_archive_path("g")), before);
}

TEST_F(JobStore, IdsThatWouldLeaveTheFolderAreRefused) {
  for (const char* id : {"../x", "a/b", ".hidden", ""}) {
    auto r = update_job_state(id, jobs::JobState::Queued);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidInput);
  }
}

// A status display that read a job before the worker archived it must not write the
// stale record back: updates of one job are serialised across processes.
TEST_F(JobStore, ConcurrentUpdatesFromTwoProcessesLoseNothing) {
  jobs::ProcessingJob j = job("j", jobs::JobState::Transcribing);
  put(j);
  auto bump = [] {
    for (int i = 0; i < 50; ++i)
      if (!update_job_state("j", [](jobs::ProcessingJob& job) { ++job.retry_count; })) return 1;
    return 0;
  };
  ForkedChild child(bump);
  EXPECT_EQ(bump(), 0);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(load_job("j")->retry_count, 100u);
}

TEST_F(JobStore, TheLockFileLivesAsLongAsTheRecord) {
  put(job("kept", jobs::JobState::Queued));
  put(job("ended", jobs::JobState::Complete), true);
  struct Case {
    std::string id;
    bool kept;
  };
  for (const Case& c : {Case{"kept", true}, Case{"ended", true}, Case{"never-written", false}}) {
    ASSERT_TRUE(update_job_state(c.id, [](jobs::ProcessingJob& j) { ++j.retry_count; })) << c.id;
    EXPECT_EQ(fs::exists(job_lock_path(c.id)), c.kept) << c.id;
  }
  // A record removed under the lock takes the lock file with it.
  {
    auto held = JobLock::take("kept");
    ASSERT_TRUE(held);
    fs::remove(job_path("kept"));
  }
  EXPECT_FALSE(fs::exists(job_lock_path("kept")));
}

// A holder removes the lock file while a second taker has it open and waits; a third
// then makes a new file and locks it. The second must not count the removed file's
// lock as the job's: it moves on to the new file, which the third holds.
TEST_F(JobStore, ATakerWaitingOnARemovedLockFileNeverHoldsTheLockBesideTheNewHolder) {
  std::optional<JobLock> first(*JobLock::take("gone"));
  std::optional<std::expected<JobLock, IoError>> third;
  base::util::FileLockSeam::ScopedHook hook([&](std::string_view point) {
    if (point != "lock file opened" || !first) return;
    first.reset();  // no record: the file goes
    EXPECT_FALSE(fs::exists(job_lock_path("gone")));
    third.emplace(JobLock::take("gone", std::chrono::milliseconds(0)));
  });
  auto second = JobLock::take("gone", std::chrono::milliseconds(0));
  ASSERT_TRUE(third && *third);
  ASSERT_FALSE(second) << "two holders of one job's lock";
  EXPECT_EQ(second.error().kind(), IoErrorKind::TimedOut);
  third.reset();
  EXPECT_TRUE(JobLock::take("gone", std::chrono::milliseconds(0)));
}

TEST_F(JobStore, SpeakerPendingIdsAreEndedJobsOnly) {
  jobs::ProcessingJob open = job("open", jobs::JobState::Summarizing), done = job("done", jobs::JobState::Complete),
                plain = job("plain", jobs::JobState::Failed);
  open.speakers_pending = done.speakers_pending = true;
  EXPECT_EQ(speaker_pending_job_ids({plain, done}, {open}), std::vector<std::string>{"done"});
}

class Queue : public JobStore {};

TEST_F(Queue, StaleOwnerIsRequeuedThenFailedOnTheThirdDeath) {
  jobs::ProcessingJob first = job("a", jobs::JobState::Transcribing);
  first.owner_pid = static_cast<std::uint32_t>(::getpid());  // alive, but holds no worker guard
  first.started_at = at(10, 1);
  put(first);
  jobs::ProcessingJob third = job("b", jobs::JobState::Summarizing, at(10, 1));
  third.owner_pid = 999'999;
  third.retry_count = 2;
  third.started_at = at(10, 2);
  put(third);
  put(job("q", jobs::JobState::Queued, at(10, 2)));

  auto jobs = list_jobs();
  ASSERT_EQ(ids(jobs), (std::vector<std::string>{"a", "q"}));
  EXPECT_EQ(jobs[0].state, jobs::JobState::Queued);
  EXPECT_EQ(jobs[0].retry_count, 1u);
  EXPECT_FALSE(jobs[0].owner_pid || jobs[0].started_at);
  EXPECT_EQ(jobs[0].stage, "Queued for processing");

  auto failed = load_job_with_source("b");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->source, JobSource::Archive);
  EXPECT_EQ(failed->job.state, jobs::JobState::Failed);
  EXPECT_EQ(failed->job.retry_count, 3u);
  EXPECT_TRUE(failed->job.finished_at);
  EXPECT_EQ(failed->job.error,
            "transcription worker crashed 3 times without producing output; left as Failed for manual retry");
}

TEST_F(Queue, OwnerHoldingTheWorkerGuardIsLeftAlone) {
  auto guard = create_worker_guard();
  ASSERT_TRUE(guard);
  EXPECT_TRUE(worker_active());
  jobs::ProcessingJob held = job("a", jobs::JobState::Transcribing);
  held.owner_pid = static_cast<std::uint32_t>(::getpid());
  put(held);
  EXPECT_EQ(list_jobs().front().state, jobs::JobState::Transcribing);
  EXPECT_FALSE(create_worker_guard());
}

// A worker is started for what waits, a queued job or one whose worker died, whenever no
// process holds the worker's lock, and never beside one that does, wherever it runs:
// the worker's file naming a process that lives on is no worker. The program's own
// start and its error come back as they are.
TEST_F(Queue, AWorkerIsStartedWhenAJobWaitsAndNoneHoldsTheLock) {
  enum class Worker { None, Held, InItsOwnNamespace, AnUnlockedLivePid };
  struct Case {
    std::string name;
    std::vector<std::pair<JobState, bool>> jobs;  // state, owned by the holder of the lock
    Worker worker;
    bool starts;
  };
  std::vector<Case> cases = {
      {"an empty queue", {}, Worker::None, false},
      {"only an ended job", {{JobState::Complete, false}}, Worker::None, false},
      {"a queued job", {{JobState::Queued, false}}, Worker::None, true},
      {"a job whose worker died", {{JobState::Transcribing, false}}, Worker::None, true},
      {"a queued job, the worker's file naming a process that holds nothing", {{JobState::Queued, false}},
       Worker::AnUnlockedLivePid, true},
      {"a queued job, a worker holding the lock", {{JobState::Queued, false}}, Worker::Held, false},
      {"a job its worker is transcribing", {{JobState::Transcribing, true}}, Worker::Held, false},
  };
  if (test_support::LockHolder::namespaces_possible())
    cases.push_back({"a queued job, a worker in its own pid namespace", {{JobState::Queued, false}},
                     Worker::InItsOwnNamespace, false});
  test_support::ChildProcess lives_on(test_support::sleep_argv());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(data_, ec);
    std::optional<test_support::LockHolder> worker;
    if (c.worker == Worker::Held) worker.emplace(worker_pid_path());
    if (c.worker == Worker::InItsOwnNamespace) worker.emplace(worker_pid_path(), std::nullopt, true);
    if (c.worker == Worker::AnUnlockedLivePid) write_text(worker_pid_path(), std::to_string(lives_on.pid()));
    int n = 0;
    for (const auto& [state, owned] : c.jobs) {
      jobs::ProcessingJob j = job("j" + std::to_string(n++), state);
      if (state == JobState::Transcribing) j.owner_pid = owned ? worker->pid() : test_support::dead_pid();
      put(j, is_terminal(state));
    }
    int starts = 0;
    const auto start = [&]() -> std::expected<void, std::string> {
      ++starts;
      return std::unexpected("no worker program");
    };
    const auto started = start_worker_if_wanted(start);
    EXPECT_EQ(starts, c.starts ? 1 : 0);
    EXPECT_EQ(started.has_value(), !c.starts);
    if (!started) {
      EXPECT_EQ(started.error(), "no worker program");
    }
  }
}

TEST_F(Queue, DisplayOrderGroupsThenNewestFirst) {
  put(job("q1000", jobs::JobState::Queued, at(10, 0)));
  put(job("s1005", jobs::JobState::Summarizing, at(10, 5)));
  put(job("q1010", jobs::JobState::Queued, at(10, 10)));
  put(job("c0900", jobs::JobState::Complete, at(9, 0)), true);
  EXPECT_EQ(ids(display_jobs(std::nullopt, true)), (std::vector<std::string>{"s1005", "q1010", "q1000", "c0900"}));
  EXPECT_EQ(ids(display_jobs(2, true)), (std::vector<std::string>{"s1005", "q1010"}));
  EXPECT_EQ(ids(display_jobs(std::nullopt, false)).size(), 3u);
  EXPECT_EQ(processing_summary()->id, "s1005");
  EXPECT_EQ(active_job_count(), 3u);
}

TEST_F(Queue, ProcessingStatusFollowsTheQueue) {
  jobs::ProcessingJob j = job("a", jobs::JobState::Diarizing);
  j.output_path = data_ / "n.md";
  put(j);
  auto worker = create_worker_guard();
  ASSERT_TRUE(worker);
  refresh_processing_status();
  auto status = storage::pid::read_processing_status();
  EXPECT_EQ(status.job_id, "a");
  EXPECT_EQ(status.title, (data_ / "n.md").string());
  EXPECT_EQ(status.stage, "Separating speakers");
  ASSERT_TRUE(update_job_state("a", jobs::JobState::Complete));
  EXPECT_FALSE(processing_summary());
  refresh_processing_status();
  EXPECT_FALSE(fs::exists(storage::pid::processing_status_path()));
}

TEST_F(Queue, DurationTexts) {
  const std::pair<std::optional<base::timefmt::DateTime>, std::string> cases[] = {
      {at(10, 0, 59, 900'000'000), "59s"},
      {at(10, 1, 5), "1m 5s"},
      {at(10, 1, 1), "1m 1s"},
      {at(9, 59), "0s"},
      {std::nullopt, "unknown"},
  };
  for (const auto& [finish, text] : cases) {
    jobs::ProcessingJob j = job("a", jobs::JobState::Queued);
    j.recording_started_at = at(10, 0);
    j.recording_finished_at = finish;
    EXPECT_EQ(recording_duration_text(j), text);
  }
}

TEST_F(Queue, NoticesDismissedOnlyForJobsNeedingAttention) {
  const fs::path note = data_ / "n.md";
  fs::create_directories(data_);
  for (auto [id, state] : {std::pair{"f", jobs::JobState::Failed}, std::pair{"c", jobs::JobState::Complete},
                           std::pair{"d", jobs::JobState::NeedsReview}}) {
    jobs::ProcessingJob j = job(id, state);
    j.output_path = note;
    if (std::string(id) == "d") j.notice_dismissed_at = at(11, 0);
    put(j, true);
  }
  EXPECT_EQ(dismiss_notices_for_output(data_ / "." / "n.md"), 1u);
  EXPECT_TRUE(load_job("f")->notice_dismissed_at);
}

TEST_F(Queue, LatestTerminalAndWrittenSince) {
  jobs::ProcessingJob a = job("a", jobs::JobState::Complete, at(9, 0));
  a.finished_at = at(12, 0);
  jobs::ProcessingJob b = job("b", jobs::JobState::Failed, at(11, 0));
  put(a, true);
  put(b, true);
  EXPECT_EQ(latest_terminal_job()->id, "a");
  auto recent = terminal_jobs_written_since(base::timefmt::Clock::now() - std::chrono::hours(1));
  EXPECT_EQ(ids(recent), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(terminal_jobs_written_since(base::timefmt::Clock::now() + std::chrono::hours(1)).empty());
}

}  // namespace
}  // namespace orvane::jobs
