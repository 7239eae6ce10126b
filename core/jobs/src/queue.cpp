// Queue views: the listing that repairs jobs whose worker died, the display order, the
// processing-status file, the worker guard and cancel requests.
#include "orvane/jobs/queue.hpp"

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::jobs {

namespace fs = std::filesystem;

namespace {

// In progress, queued, ended.
int display_group(JobState state) {
  if (state == JobState::Queued) return 1;
  return is_terminal(state) ? 2 : 0;
}

bool stale_owner(const ProcessingJob& job) {
  return !is_terminal(job.state) && job.owner_pid && !worker_is(*job.owner_pid);
}

void recover_stale_owner(ProcessingJob& job) {
  if (is_terminal(job.state) || !job.owner_pid || worker_is(*job.owner_pid)) return;
  if (job.retry_count != UINT32_MAX) ++job.retry_count;
  job.owner_pid.reset();
  job.started_at.reset();
  if (job.retry_count < max_worker_deaths) {
    job.state = JobState::Queued;
    job.stage = std::string(*default_stage(JobState::Queued));
    return;
  }
  job.state = JobState::Failed;
  job.stage = std::string(*default_stage(JobState::Failed));
  job.finished_at = now_local();
  if (!job.error)
    job.error = fmt::format(
        "transcription worker crashed {} times without producing output; left as Failed for manual retry",
        job.retry_count);
}

base::timefmt::Clock::time_point finish_key(const ProcessingJob& job) {
  return instant(job.finished_at.value_or(job.created_at));
}

// The parent resolved through its links, the file name kept.
std::optional<fs::path> resolve_note(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::error_code ec;
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  fs::path resolved = fs::canonical(parent, ec);
  if (ec) return std::nullopt;
  return resolved / name;
}

}  // namespace

std::vector<ProcessingJob> list_jobs() {
  auto jobs = read_active_jobs();
  std::vector<std::string> stale;
  for (const auto& job : jobs)
    if (stale_owner(job)) stale.push_back(job.id);
  if (stale.empty()) return jobs;
  // The change runs under the job's lock on the record read there: a worker that
  // archived the job meanwhile is never undone.
  for (const auto& id : stale) (void)update_job_state(id, recover_stale_owner);
  return read_active_jobs();
}

std::vector<ProcessingJob> display_jobs(std::optional<std::size_t> limit, bool archived) {
  auto jobs = list_jobs();
  if (archived) {
    auto ended = read_archived_jobs();
    jobs.insert(jobs.end(), std::make_move_iterator(ended.begin()), std::make_move_iterator(ended.end()));
  }
  std::stable_sort(jobs.begin(), jobs.end(), [](const ProcessingJob& a, const ProcessingJob& b) {
    const int ga = display_group(a.state), gb = display_group(b.state);
    if (ga != gb) return ga < gb;
    return instant(a.created_at) > instant(b.created_at);
  });
  if (!archived)
    std::erase_if(jobs, [](const ProcessingJob& job) { return is_terminal(job.state); });
  if (limit && jobs.size() > *limit) jobs.resize(*limit);
  return jobs;
}

std::size_t active_job_count() { return display_jobs(std::nullopt, false).size(); }

std::optional<ProcessingJob> processing_summary() {
  auto jobs = display_jobs(std::nullopt, false);
  if (jobs.empty()) return std::nullopt;
  return std::move(jobs.front());
}

void refresh_processing_status() {
  auto jobs = display_jobs(std::nullopt, false);
  if (jobs.empty()) {
    (void)storage::pid::clear_processing_status();
    return;
  }
  const ProcessingJob& first = jobs.front();
  std::optional<std::string> title = first.title;
  if (!title && first.output_path) title = first.output_path->string();
  (void)storage::pid::set_processing_status(first.stage, first.mode, title, first.id, jobs.size());
}

std::optional<ProcessingJob> latest_terminal_job() {
  std::optional<ProcessingJob> latest;
  for (auto& job : read_archived_jobs()) {
    if (!is_terminal(job.state)) continue;
    if (!latest || finish_key(job) > finish_key(*latest)) latest = std::move(job);
  }
  return latest;
}

std::vector<ProcessingJob> terminal_jobs_written_since(base::timefmt::Clock::time_point since) {
  std::vector<ProcessingJob> jobs;
  for (const auto& path : scan_paths(archive_dir())) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const auto mtime = base::timefmt::Clock::time_point(std::chrono::duration_cast<base::timefmt::Clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (mtime < since) continue;
    auto job = read_record(path);
    if (job && is_terminal(job->state)) jobs.push_back(std::move(*job));
  }
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const ProcessingJob& a, const ProcessingJob& b) { return finish_key(a) < finish_key(b); });
  return jobs;
}

std::size_t dismiss_notices_for_output(const fs::path& note) {
  auto jobs = read_archived_jobs();
  auto active = read_active_jobs();
  jobs.insert(jobs.end(), active.begin(), active.end());
  std::size_t count = 0;
  for (const auto& job : jobs) {
    if (!needs_attention(job.state) || job.notice_dismissed_at || !job.output_path) continue;
    if (!same_note_path(*job.output_path, note)) continue;
    auto dismissed = dismiss_job_notice(job.id);
    if (dismissed && *dismissed) ++count;
  }
  return count;
}

bool same_note_path(const fs::path& a, const fs::path& b) {
  if (base::util::same_path(a, b)) return true;
  auto ra = resolve_note(a), rb = resolve_note(b);
  return ra && rb && base::util::same_path(*ra, *rb);
}

fs::path worker_pid_path() { return base::data_dir() / base::data_files::processing_worker_pid; }

std::expected<storage::PidGuard, PidError> create_worker_guard() { return storage::pid::create_pid_guard(worker_pid_path()); }

bool worker_active() { return storage::pid::holder(worker_pid_path()).has_value(); }

bool worker_wanted() {
  if (worker_active()) return false;
  const auto jobs = list_jobs();
  return std::any_of(jobs.begin(), jobs.end(), [](const ProcessingJob& job) { return job.state == JobState::Queued; });
}

bool worker_is(std::uint32_t pid) {
  // The job's owner as the worker wrote it, beside the pid the worker wrote in its file.
  const auto held = storage::pid::holder(worker_pid_path());
  return held && held->pid == pid && pid != 0;
}

fs::path cancel_path(std::string_view id) { return jobs_dir() / (std::string(id) + ".cancel"); }

bool cancel_requested(std::string_view id) { return base::util::exists_no_follow(cancel_path(id)); }

std::string recording_duration_text(const ProcessingJob& job) {
  if (!job.recording_started_at || !job.recording_finished_at) return "unknown";
  const auto diff = instant(*job.recording_finished_at) - instant(*job.recording_started_at);
  const auto secs = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(diff).count());
  if (secs < 60) return fmt::format("{}s", secs);
  return fmt::format("{}m {}s", secs / 60, secs % 60);
}

}  // namespace orvane::jobs
