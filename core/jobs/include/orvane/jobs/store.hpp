// The job store: one record file per job, active jobs in `jobs/`, ended ones in
// `jobs/archive/`. Every change of a stored job is one read-modify-write under the
// job's own lock file, so a status display recovering a stale job can never write back
// a record that the worker archived meanwhile. The lock file lives as long as the
// record does.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/jobs.hpp"

namespace orvane::jobs {

// "job-<local time %Y%m%d%H%M%S and milliseconds>-<pid>-<counter>".
std::string new_job_id();

// Ids name files: only letters, digits, '-', '_' and '.', not starting with a dot.
bool valid_job_id(std::string_view id);

std::filesystem::path job_path(std::string_view id);
std::filesystem::path job_archive_path(std::string_view id);
// A recording's record, kept whole before its capture moves into `jobs/` ("<id>.json.tmp",
// which no scan takes for a record), and that record named once it has: renamed to
// `job_path`. Only a capture that never moved is left beside a part of one.
std::filesystem::path staged_job_path(std::string_view id);
std::expected<void, IoError> stage_job(const ProcessingJob& job);
std::expected<void, IoError> name_staged_job(std::string_view id);
// The file each job's updates lock; never the record, which is replaced by rename.
std::filesystem::path job_lock_path(std::string_view id);

// How long an update waits for another process's update of the same job.
inline constexpr std::chrono::milliseconds job_lock_wait{5000};

// A job's lock, held for as long as the value lives. Whoever lets go of it while the
// job has no record (none written yet, or it was discarded) removes the lock file
// first, under the lock; a taker that was waiting on that file takes the new one.
class JobLock {
 public:
  // InvalidInput for an id that is not valid_job_id; TimedOut past `wait`.
  static std::expected<JobLock, IoError> take(std::string_view id,
                                              std::optional<std::chrono::milliseconds> wait = job_lock_wait);

  JobLock(JobLock&& other) noexcept;
  JobLock& operator=(JobLock&&) = delete;
  ~JobLock();

 private:
  JobLock(std::string id, base::util::FileLock lock) : id_(std::move(id)), lock_(std::move(lock)) {}
  std::string id_;
  std::optional<base::util::FileLock> lock_;
};

bool is_terminal(JobState state);
// Needs review, nothing to transcribe, failed: the states that call for the user.
bool needs_attention(JobState state);

// The job's time as an instant, for ordering.
base::timefmt::Clock::time_point instant(const base::timefmt::DateTime& dt);
base::timefmt::DateTime now_local();

// Every record of `jobs/`, oldest `created_at` first (file order among equal times).
std::vector<ProcessingJob> read_active_jobs();
// Every record of `jobs/archive/`, by file name.
std::vector<ProcessingJob> read_archived_jobs();

// Ids of ended jobs whose deferred speaker pass is still pending: archived records
// first, then active ones, in the order given.
std::vector<std::string> speaker_pending_job_ids(const std::vector<ProcessingJob>& archived,
                                                 const std::vector<ProcessingJob>& active);

// Moves one record into the archive. A copy already in the archive is replaced: the
// record being moved is always the newer one.
std::expected<void, IoError> move_to_archive(const std::filesystem::path& src, const std::filesystem::path& dst);

// Once per data directory: terminal records found in `jobs/` go to the archive. Only logs.
void ensure_archive_initialized();

using JobChange = std::function<void(ProcessingJob&)>;

// The one way to change a stored job: under the job's lock, re-read it, apply `change`
// and store it where its new state belongs (active or archive). None when no job has
// this id. A failure to write is returned; failures after the write are warnings.
std::expected<std::optional<ProcessingJob>, IoError> update_job_state(std::string_view id, const JobChange& change);
// Sets the state and its default stage text.
std::expected<std::optional<ProcessingJob>, IoError> update_job_state(std::string_view id, JobState state);

// Puts a job that needs attention back in the queue; none when it is not in such a state.
std::expected<std::optional<ProcessingJob>, IoError> requeue_job(std::string_view id);

// Marks the notice of a job that needs attention as dismissed.
std::expected<std::optional<ProcessingJob>, IoError> dismiss_job_notice(std::string_view id);

}  // namespace orvane::jobs
