// What every status display reads: the active jobs (repairing jobs whose worker died),
// the display order, the processing-status file, the single-worker guard and cancel
// requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::jobs {

// A worker that died holding a job this many times fails it.
inline constexpr std::uint32_t max_worker_deaths = 3;

// The active jobs after stale owners were recovered, oldest `created_at` first. A job's
// owner is alive exactly when `processing-worker.pid` is held and names `owner_pid`;
// otherwise the job is queued again, and failed after the third death.
std::vector<ProcessingJob> list_jobs();

// In progress, then queued, then ended; newest first within a group. Without
// `archived`, only active jobs.
std::vector<ProcessingJob> display_jobs(std::optional<std::size_t> limit, bool archived);

std::size_t active_job_count();
std::optional<ProcessingJob> processing_summary();

// Rewrites `processing-status.json` from the first active job, or clears it.
void refresh_processing_status();

std::optional<ProcessingJob> latest_terminal_job();
std::vector<ProcessingJob> terminal_jobs_written_since(base::timefmt::Clock::time_point since);
std::size_t dismiss_notices_for_output(const std::filesystem::path& note);

// Whether two note paths name the same file (the parent directories resolved).
bool same_note_path(const std::filesystem::path& a, const std::filesystem::path& b);

std::filesystem::path worker_pid_path();
std::expected<storage::PidGuard, PidError> create_worker_guard();
// A worker holds `processing-worker.pid` (its lock, which dies with the process).
bool worker_active();
// A job waits queued (one whose worker died is queued again first) and no worker holds
// the lock: whoever finds the queue so starts one.
bool worker_wanted();

// The one start of a worker for what waits, asked by every road that queues, lists or
// stops (`record`, `live`, `dictate`, `status`, `jobs`, `stop`, the app's start and its
// processing tick), each with its program's own start (a detached `pellum
// process-queue`, the app's worker). Nothing is started while a worker holds the lock
// or nothing waits; of two started together the lock keeps one. The error of a start
// comes back as it is.
template <class Start>
std::invoke_result_t<Start&> start_worker_if_wanted(Start&& start) {
  if (!worker_wanted()) return {};
  return start();
}
// Whether the live worker is `pid`: the pid file is held and names it.
bool worker_is(std::uint32_t pid);

std::filesystem::path cancel_path(std::string_view id);
bool cancel_requested(std::string_view id);

// "42s", "3m 7s" or "unknown".
std::string recording_duration_text(const ProcessingJob& job);

}  // namespace orvane::jobs
