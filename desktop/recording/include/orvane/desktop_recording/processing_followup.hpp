// The processing tick: after work was queued, a detached thread starts the processing
// worker when jobs wait and none holds the queue, follows it until it exits (and the
// next one, when it was killed), keeps the processing flag and status line current and
// announces each job that finished meanwhile, once, holding the status at processing
// until it has. The worker's own pid file, not the
// tick, keeps to one worker per data directory.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "orvane/base/io_error.hpp"
#include "orvane/desktop_main/status_helpers.hpp"
#include "orvane/desktop_recording/finished_output.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/capture_slots.hpp"
#include "orvane/storage/bounded_child.hpp"

namespace orvane::jobs {
struct ProcessingJob;
}

namespace orvane::desktop_recording::commands {

struct ProcessingFollowup {
  // AppState's processing flag, status line and latest output.
  desktop_state::Flag processing;
  desktop_state::Shared<std::optional<std::string>> status_text;
  desktop_state::Shared<std::optional<desktop_state::LatestOutput>> latest_output;
  // How a finished job's outcome is announced (announce_finished_output).
  NoticeContext notice;
  // The jobs' ends told by any tick of this process (desktop_main::main::job_ending): a
  // tick started within 2 s of the last one's job would otherwise tell it again, and two
  // ticks started together both see it.
  std::shared_ptr<desktop_state::Guarded<std::set<std::string>>> told =
      std::make_shared<desktop_state::Guarded<std::set<std::string>>>();

  // The worker's command; unset, spawn_processing_worker() for the running program.
  std::function<std::expected<storage::bounded_child::BoundedCommand, IoError>()> worker_command;
  // The outcome of a terminal job; unset, commands::capture_outcome_notice.
  std::function<std::optional<desktop_state::LatestOutput>(const jobs::ProcessingJob&)> outcome;
  // Records and announces one outcome, true when it did; unset,
  // announce_finished_output into `latest_output` with `notice`.
  std::function<bool(const desktop_state::LatestOutput&)> announce;
  // Starts the tick's body on a thread of its own; false when none could be created.
  // Unset: a plain detached thread.
  std::function<bool(std::function<void()> body)> spawn;
  std::chrono::milliseconds poll = std::chrono::milliseconds(250);
};

// One run's own record: the jobs' ends it announced, the one whose notice was built
// last, and whether an announcement was refused in the current pass.
struct ProcessingRun {
  std::set<std::string> announced;
  std::string current;
  bool refused = false;
};

// What a run announces finished jobs with: `followup`'s told jobs, outcome and
// announcement, and `run`'s record; both must outlive it.
desktop_main::main::ProcessingNoticeServices processing_notice_services(const ProcessingFollowup& followup,
                                                                        ProcessingRun& run);

// The tick's services over the application state's members and the process's told
// jobs, announcing through `notify` (title, body; none: the latest output only).
ProcessingFollowup processing_followup_for(
    const desktop_state::AppState& state,
    std::function<void(std::string_view title, std::string_view body)> notify = {},
    std::function<bool()> main_window_focused = {});

// One run: with a worker active or nothing queued, refreshes the processing flag and
// status line only. Otherwise starts the worker (jobs::start_worker_if_wanted), and the
// next one while a killed one leaves jobs waiting; until each exits, every `poll`,
// refreshes the status when the processing status file changed and announces the jobs
// whose records were written since the start (less 2 s, the records' whole seconds),
// each once; a refused announcement is offered again on the next pass. After the
// workers, the same once more, and again every `poll` for up to 5 s while an
// announcement is refused; when nothing was announced, the newest terminal job that
// ended since then.
void processing_tick(const ProcessingFollowup& followup);

// Whether a tick of this process follows a worker that may have ended a job it has not
// told yet: from the work handed to it until a pass finds the queue empty and every
// finished job told, or the tick ends. The status says processing meanwhile, so a job
// gone from the queue is never read as done before its outcome is the latest output.
bool outcomes_owed();

// Starts processing_tick on a detached thread, owing the status the end of the work
// handed over; a thread that cannot be created is fatal ("failed to spawn thread").
void start_processing_followup(ProcessingFollowup followup);
// The same over the application state's members, announcing through `notify` unless
// `main_window_focused` says the user looks at the main window.
void start_processing_followup(const desktop_state::AppState& state,
                               std::function<void(const std::string& title, const std::string& body)> notify = {},
                               std::function<bool()> main_window_focused = {});

// The flag and status line from the processing summary.
void refresh_processing_state(const ProcessingFollowup& followup);

}  // namespace orvane::desktop_recording::commands
