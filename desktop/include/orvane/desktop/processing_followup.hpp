// The processing follow-up: after work was queued, a detached thread starts the
// processing worker when none holds the queue, follows it until it exits and tells the
// user how the newest job ended. Only one worker runs per data directory.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "orvane/base/io_error.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/desktop/app_state.hpp"
#include "orvane/desktop/capture_slots.hpp"
#include "orvane/storage/bounded_child.hpp"

namespace orvane::jobs {
struct ProcessingJob;
}

namespace orvane::desktop::commands {

struct ProcessingFollowup {
  // AppState's processing flag, status line, latest output and completion-notices
  // mirror.
  Flag processing;
  Shared<std::optional<std::string>> status_text;
  Shared<std::optional<LatestOutput>> latest_output;
  Flag completion_notifications;
  // The jobs already announced (shared with the announcement of finished jobs, so a
  // job is told once).
  std::shared_ptr<Guarded<std::set<std::string>>> announced = std::make_shared<Guarded<std::set<std::string>>>();

  // The worker's command; unset, spawn_processing_worker() for the running program.
  std::function<std::expected<storage::bounded_child::BoundedCommand, IoError>()> worker_command;
  // One step of the processing-status watcher (commands::sync_processing_status), on
  // each poll; skipped while unset.
  std::function<void()> sync_processing_status;
  // Posts a desktop notification (title, body); skipped while unset.
  std::function<void(const std::string& title, const std::string& body)> notify;
  // The outcome of a terminal job; unset, commands::capture_outcome_notice.
  std::function<std::optional<LatestOutput>(const jobs::ProcessingJob&)> outcome;
  std::chrono::milliseconds poll = std::chrono::milliseconds(250);
};

// The follow-up's services over the application state's members.
ProcessingFollowup processing_followup_for(const AppState& state);

// The follow-up's body: with a worker active, refreshes the processing flag and status
// line only; otherwise starts the worker, polls it until it exits, refreshes them and
// announces the newest terminal job that finished meanwhile.
void processing_tick(const ProcessingFollowup& followup);

// Starts processing_tick on a detached thread; a thread that cannot be created is
// fatal ("failed to spawn thread").
void start_processing_followup(ProcessingFollowup followup);
// The same over the application state's members, announcing through `notify` (title,
// body; none: the latest output only).
void start_processing_followup(const AppState& state,
                               std::function<void(const std::string& title, const std::string& body)> notify = {});

// The flag and status line from the processing summary.
void refresh_processing_state(const ProcessingFollowup& followup);

}  // namespace orvane::desktop::commands
