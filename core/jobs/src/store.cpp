// The job store: record paths, the two listings, archiving and the locked
// read-modify-write every change of a job goes through.
#include "orvane/jobs/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/jobs/queue.hpp"

namespace orvane::jobs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view archive_marker = ".archive-initialized-v1";
constexpr mode_t private_dir = 0700;

bool has_record(std::string_view id) {
  return base::util::exists_no_follow(job_path(id)) || base::util::exists_no_follow(job_archive_path(id));
}

IoError invalid_id(std::string_view id) {
  return IoError(IoErrorKind::InvalidInput, fmt::format("invalid job id: {:?}", std::string(id)));
}

// Where a record with this state belongs.
fs::path target_for(const ProcessingJob& job) {
  return is_terminal(job.state) ? job_archive_path(job.id) : job_path(job.id);
}

std::expected<void, IoError> store_loaded(const LoadedJob& loaded, const fs::path& source) {
  const ProcessingJob& job = loaded.job;
  const fs::path target = target_for(job);
  if (base::util::same_path(source, target)) return write_job_to(target, job);
  if (loaded.source == JobSource::Active) {
    // Written where it is first, so the new state is never lost to a failed move.
    if (auto written = write_job_to(source, job); !written) return written;
    if (auto moved = move_to_archive(source, target); !moved)
      spdlog::warn("update_job_state: move_to_archive failed (job stays in active dir but is terminal-state) {}: {}",
                   job.id, moved.error().text());
    return {};
  }
  if (auto written = write_job_to(target, job); !written) return written;
  if (::unlink(source.c_str()) != 0 && errno != ENOENT)
    spdlog::warn("update_job_state: failed to remove archive copy after requeue {}: {}", job.id,
                 IoError::last_os_error().text());
  return {};
}

}  // namespace

std::string new_job_id() {
  static std::atomic<std::uint64_t> counter{0};
  const auto now = base::timefmt::Clock::now();
  const base::timefmt::DateTime t = base::timefmt::to_local(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("job-{:04}{:02}{:02}{:02}{:02}{:02}{:03}-{}-{}", t.year, t.month, t.day, t.hour, t.minute,
                     t.second, millis, ::getpid(), counter.fetch_add(1));
}

bool valid_job_id(std::string_view id) {
  if (id.empty() || id.front() == '.' || id.size() > 200) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

fs::path job_path(std::string_view id) { return jobs_dir() / (std::string(id) + ".json"); }
fs::path job_archive_path(std::string_view id) { return archive_dir() / (std::string(id) + ".json"); }
fs::path staged_job_path(std::string_view id) { return jobs_dir() / (std::string(id) + ".json.tmp"); }

// Written in place, not through a sibling: it is itself the staging file.
std::expected<void, IoError> stage_job(const ProcessingJob& job) {
  if (auto made = base::util::make_dirs(jobs_dir(), 0700); !made) return made;
  const fs::path path = staged_job_path(job.id);
  base::util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(IoError::last_os_error());
  auto written = base::util::write_all(fd.get(), job_text(job));
  if (written && ::fsync(fd.get()) != 0) written = std::unexpected(IoError::last_os_error());
  if (written) written = base::util::fsync_dir(jobs_dir());
  if (!written) ::unlink(path.c_str());
  return written;
}

std::expected<void, IoError> name_staged_job(std::string_view id) {
  if (::rename(staged_job_path(id).c_str(), job_path(id).c_str()) != 0) return std::unexpected(IoError::last_os_error());
  return base::util::fsync_dir(jobs_dir());
}

fs::path job_lock_path(std::string_view id) { return jobs_dir() / ".locks" / (std::string(id) + ".lock"); }

std::expected<JobLock, IoError> JobLock::take(std::string_view id, std::optional<std::chrono::milliseconds> wait) {
  if (!valid_job_id(id)) return std::unexpected(invalid_id(id));
  const fs::path path = job_lock_path(id);
  if (auto made = base::util::make_dirs(path.parent_path(), private_dir); !made) return std::unexpected(made.error());
  auto lock = base::util::FileLock::take(path, wait);
  if (!lock) return std::unexpected(lock.error());
  return JobLock(std::string(id), std::move(*lock));
}

JobLock::JobLock(JobLock&& other) noexcept : id_(std::move(other.id_)), lock_(std::move(other.lock_)) {
  other.lock_.reset();
}

JobLock::~JobLock() {
  if (!lock_ || has_record(id_)) return;
  if (auto removed = lock_->remove(); !removed)
    spdlog::warn("could not remove the lock file of job {}: {}", id_, removed.error().text());
}

bool is_terminal(JobState state) { return state >= JobState::NeedsReview; }

bool needs_attention(JobState state) {
  return state == JobState::NeedsReview || state == JobState::NothingToTranscribe || state == JobState::Failed;
}

base::timefmt::Clock::time_point instant(const base::timefmt::DateTime& dt) { return base::timefmt::to_time_point(dt); }
base::timefmt::DateTime now_local() { return base::timefmt::to_local(base::timefmt::Clock::now()); }

std::vector<ProcessingJob> read_active_jobs() {
  ensure_archive_initialized();
  auto jobs = scan_jobs(jobs_dir()).jobs;
  std::stable_sort(jobs.begin(), jobs.end(), [](const ProcessingJob& a, const ProcessingJob& b) {
    return instant(a.created_at) < instant(b.created_at);
  });
  return jobs;
}

std::vector<ProcessingJob> read_archived_jobs() {
  ensure_archive_initialized();
  return scan_jobs(archive_dir()).jobs;
}

std::vector<std::string> speaker_pending_job_ids(const std::vector<ProcessingJob>& archived,
                                                 const std::vector<ProcessingJob>& active) {
  std::vector<std::string> ids;
  for (const auto* list : {&archived, &active})
    for (const auto& job : *list)
      if (is_terminal(job.state) && job.speakers_pending) ids.push_back(job.id);
  return ids;
}

std::expected<void, IoError> move_to_archive(const fs::path& src, const fs::path& dst) {
  if (auto made = base::util::make_dirs(dst.parent_path(), private_dir); !made) return made;
  if (::rename(src.c_str(), dst.c_str()) == 0) return {};
  const int err = errno;
  // Someone else archived it already.
  if (err == ENOENT && base::util::exists_no_follow(dst)) return {};
  return std::unexpected(IoError::from_errno(err));
}

void ensure_archive_initialized() {
  if (auto made = base::util::make_dirs(jobs_dir(), private_dir); !made) {
    spdlog::warn("failed to initialize jobs directory: {}", made.error().text());
    return;
  }
  const fs::path marker = jobs_dir() / archive_marker;
  if (base::util::exists_no_follow(marker)) return;
  if (auto made = base::util::make_dirs(archive_dir(), private_dir); !made) {
    spdlog::warn("jobs archive migration failed: {}", made.error().text());
    return;
  }
  for (const ProcessingJob& job : scan_jobs(jobs_dir()).jobs) {
    if (!is_terminal(job.state) || !valid_job_id(job.id)) continue;
    if (auto moved = move_to_archive(job_path(job.id), job_archive_path(job.id)); !moved)
      spdlog::warn("migrate: failed to move job to archive {}: {}", job.id, moved.error().text());
  }
  if (!base::util::write_atomic(marker, "v1"))
    spdlog::warn("failed to write archive migration marker; sweep will retry next call");
}

std::expected<std::optional<ProcessingJob>, IoError> update_job_state(std::string_view id, const JobChange& change) {
  auto lock = JobLock::take(id);
  if (!lock) return std::unexpected(lock.error());
  auto loaded = load_job_with_source(id);
  if (!loaded) return std::optional<ProcessingJob>();
  const fs::path source = loaded->source == JobSource::Active ? job_path(id) : job_archive_path(id);
  change(loaded->job);
  loaded->job.id = std::string(id);
  if (auto stored = store_loaded(*loaded, source); !stored) return std::unexpected(stored.error());
  return std::optional(std::move(loaded->job));
}

std::expected<std::optional<ProcessingJob>, IoError> update_job_state(std::string_view id, JobState state) {
  return update_job_state(id, [state](ProcessingJob& job) {
    job.state = state;
    auto stage = default_stage(state);
    job.stage = stage ? std::optional<std::string>(*stage) : std::nullopt;
  });
}

std::expected<std::optional<ProcessingJob>, IoError> requeue_job(std::string_view id) {
  auto job = load_job(id);
  if (!job || !needs_attention(job->state)) return std::optional<ProcessingJob>();
  if (!base::util::exists_no_follow(job->audio_path))
    return std::unexpected(IoError(IoErrorKind::NotFound, fmt::format("audio file missing for job {}", id)));
  auto updated = update_job_state(id, [](ProcessingJob& j) {
    if (!needs_attention(j.state)) return;
    j.state = JobState::Queued;
    j.stage = std::string(*default_stage(JobState::Queued));
    j.started_at.reset();
    j.finished_at.reset();
    j.notice_dismissed_at.reset();
    j.error.reset();
    j.owner_pid.reset();
    j.retry_count = 0;
    j.empty_capture.reset();
  });
  if (!updated) return updated;
  if (!*updated || (*updated)->state != JobState::Queued) return std::optional<ProcessingJob>();
  refresh_processing_status();
  return updated;
}

std::expected<std::optional<ProcessingJob>, IoError> dismiss_job_notice(std::string_view id) {
  return update_job_state(id, [](ProcessingJob& job) {
    if (needs_attention(job.state)) job.notice_dismissed_at = now_local();
  });
}

}  // namespace orvane::jobs
