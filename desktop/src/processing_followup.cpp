// The processing follow-up thread: one worker per data directory, followed until it
// exits, then one notice for the newest job it finished.
#include "orvane/desktop/processing_followup.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "orvane/capture_session/recording_session.hpp"
#include "orvane/desktop/capture_notices.hpp"
#include "orvane/desktop/failed_captures.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/storage/process_reaper.hpp"

namespace orvane::desktop::commands {

namespace {

using storage::process_reaper::ReapedChild;

// The status line of the processing summary: the first active job's stage.
std::optional<std::string> processing_summary_text() {
  auto summary = jobs::processing_summary();
  if (!summary) return std::nullopt;
  if (summary->stage) return summary->stage;
  if (auto stage = jobs::default_stage(summary->state)) return std::string(*stage);
  return std::string("Processing");
}

std::expected<std::optional<ReapedChild>, IoError> start_worker(const ProcessingFollowup& followup) {
  return capture_session::start_worker_if_idle([&]() -> std::expected<std::optional<ReapedChild>, IoError> {
    auto command = followup.worker_command ? followup.worker_command() : spawn_processing_worker();
    if (!command) return std::unexpected(command.error());
    auto child = storage::process_reaper::spawn_reaped_watched(std::move(*command));
    if (!child) return std::unexpected(child.error());
    return std::optional<ReapedChild>(std::move(*child));
  });
}

// The newest terminal job, once, when it ended after the worker started: a worker
// that found nothing to do must not repeat an old notice.
void announce_newest(const ProcessingFollowup& followup, base::timefmt::Clock::time_point started) {
  auto job = jobs::latest_terminal_job();
  if (!job || !job->finished_at || base::timefmt::to_time_point(*job->finished_at) < started) return;
  const bool fresh = followup.announced->with([&](std::set<std::string>& ids) { return ids.insert(job->id).second; });
  if (!fresh) return;
  auto outcome = followup.outcome ? followup.outcome(*job) : capture_outcome_notice(*job);
  if (!outcome) return;
  if (followup.latest_output) remember_last_capture(*followup.latest_output, *outcome);
  if (followup.notify && (!followup.completion_notifications || followup.completion_notifications->load()))
    followup.notify(outcome->title, outcome->detail);
}

}  // namespace

ProcessingFollowup processing_followup_for(const AppState& state) {
  ProcessingFollowup followup;
  followup.processing = state.processing_active;
  followup.status_text = state.status_text;
  followup.latest_output = state.latest_output;
  followup.completion_notifications = state.completion_notifications_enabled;
  return followup;
}

void refresh_processing_state(const ProcessingFollowup& followup) {
  auto text = processing_summary_text();
  if (followup.processing) followup.processing->store(text.has_value());
  if (followup.status_text) set_status_text(*followup.status_text, std::move(text));
}

void processing_tick(const ProcessingFollowup& followup) {
  // Finished jobs carry whole-second times; a job that ended within the start's second counts.
  const auto started = base::timefmt::Clock::now() - std::chrono::seconds(1);
  auto child = start_worker(followup);
  if (!child) {
    std::fprintf(stderr, "[orvane] failed to spawn processing worker: %s\n", child.error().text().c_str());
    refresh_processing_state(followup);
    return;
  }
  if (!*child) {  // another worker holds the queue: it is followed by whoever started it
    refresh_processing_state(followup);
    return;
  }
  const ReapedChild& worker = **child;
  while (!worker.exit->ended()) {
    std::this_thread::sleep_for(followup.poll);
    if (followup.sync_processing_status) followup.sync_processing_status();
  }
  if (!worker.exit->status())
    std::fprintf(stderr, "[orvane] processing worker wait failed: %s\n", "the worker could not be collected");
  refresh_processing_state(followup);
  announce_newest(followup, started);
}

void start_processing_followup(ProcessingFollowup followup) {
  try {
    std::thread([followup = std::move(followup)] { processing_tick(followup); }).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

void start_processing_followup(const AppState& state,
                               std::function<void(const std::string& title, const std::string& body)> notify) {
  ProcessingFollowup followup = processing_followup_for(state);
  followup.notify = std::move(notify);
  start_processing_followup(std::move(followup));
}

}  // namespace orvane::desktop::commands
