// The processing tick: one worker started when none holds the queue, followed until it
// exits, and each job it finished announced once.
#include "orvane/desktop_recording/processing_followup.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>
#include <thread>

#include "orvane/desktop_main/status_helpers.hpp"
#include "orvane/desktop_recording/capture_notices.hpp"
#include "orvane/desktop_recording/capture_status.hpp"
#include "orvane/desktop_recording/failed_captures.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/storage/process_reaper.hpp"

namespace orvane::desktop_recording::commands {

using desktop_state::LatestOutput;

namespace {

using storage::process_reaper::ReapedChild;
using Clock = base::timefmt::Clock;

// Job records carry whole seconds: a job written within the second before the worker
// started still counts as finished during this run.
constexpr auto horizon_margin = std::chrono::seconds(2);
// How long a worker's last jobs are offered again while their note's lock is busy: as
// long as the other writers of a note wait for it.
constexpr auto busy_note_patience = std::chrono::seconds(5);

// What the ticks of this process owe the status (`outcomes_owed`): how many follow a
// worker, whether a job they follow may have ended untold, and how many times work was
// handed to them, so a pass that read the queue before new work came does not settle.
struct Debt {
  int following = 0;
  bool owed = false;
  std::uint64_t handed = 0;
};

desktop_state::Guarded<Debt>& debt() {
  static desktop_state::Guarded<Debt> debt;
  return debt;
}

void owe() {
  debt().with([](Debt& d) {
    d.owed = true;
    ++d.handed;
  });
}

std::uint64_t handed_so_far() {
  return debt().with([](const Debt& d) { return d.handed; });
}

// A pass that found the queue empty and told every job that ended settles the debt,
// unless work came after it read the queue or another tick follows a worker too.
void settle(std::uint64_t handed) {
  debt().with([&](Debt& d) {
    if (d.following == 1 && d.handed == handed) d.owed = false;
  });
}

// One tick, owing the status from before its worker starts until its last job was told.
class Following {
 public:
  Following() {
    debt().with([](Debt& d) {
      ++d.following;
      d.owed = true;
      ++d.handed;
    });
  }
  ~Following() {
    debt().with([](Debt& d) {
      if (--d.following == 0) d.owed = false;
    });
  }
  Following(const Following&) = delete;
  Following& operator=(const Following&) = delete;
};

std::expected<std::optional<ReapedChild>, IoError> start_worker(const ProcessingFollowup& followup) {
  return jobs::start_worker_if_wanted([&]() -> std::expected<std::optional<ReapedChild>, IoError> {
    auto command = followup.worker_command ? followup.worker_command() : spawn_processing_worker();
    if (!command) return std::unexpected(command.error());
    auto child = storage::process_reaper::spawn_reaped_watched(std::move(*command));
    if (!child) return std::unexpected(child.error());
    return std::optional<ReapedChild>(std::move(*child));
  });
}

std::optional<LatestOutput> outcome_of(const ProcessingFollowup& followup,
                                                      const jobs::ProcessingJob& job) {
  return followup.outcome ? followup.outcome(job) : capture_outcome_notice(job);
}

bool announce(const ProcessingFollowup& followup, const LatestOutput& output) {
  if (followup.announce) return followup.announce(output);
  if (!followup.latest_output) return false;
  return announce_finished_output(*followup.latest_output, output, followup.notice);
}

bool told_elsewhere(const ProcessingFollowup& followup, const ProcessingRun& run, const std::string& ending) {
  if (run.announced.contains(ending)) return false;
  return followup.told->with([&](std::set<std::string>& told) { return told.contains(ending); });
}

// One run's announcements: the jobs already told, and what announcing uses.
class Announcer {
 public:
  Announcer(const ProcessingFollowup& followup, Clock::time_point horizon)
      : horizon_(horizon), services_(processing_notice_services(followup, run_)) {}

  void finished_jobs() { desktop_main::main::processing_notices_since(horizon_, services_, run_.announced); }

  // One pass while the worker runs: the queue is read before the finished jobs, so a
  // job missing from it has its record in the archive the pass reads. A job in it is
  // owed, whoever queued it.
  void pass() {
    const std::uint64_t handed = handed_so_far();
    const bool queue_empty = jobs::read_active_jobs().empty();
    if (!queue_empty) owe();
    run_.refused = false;
    finished_jobs();
    if (queue_empty && !run_.refused) settle(handed);
  }

  // After the worker: the finished jobs once more, offered again while a note's lock
  // refuses one, for as long as its other writers would wait.
  void last_passes(std::chrono::milliseconds poll) {
    const auto until = std::chrono::steady_clock::now() + busy_note_patience;
    for (;;) {
      run_.refused = false;
      finished_jobs();
      if (!run_.refused || std::chrono::steady_clock::now() >= until) return;
      std::this_thread::sleep_for(poll);
    }
  }

  // A worker that announced nothing may still have ended a job whose record was written
  // before the horizon's scan saw it: the newest one, when it ended during this run.
  void newest_when_none_told() {
    if (!run_.announced.empty()) return;
    const auto job = jobs::latest_terminal_job();
    if (!job || !job->finished_at || base::timefmt::to_time_point(*job->finished_at) < horizon_) return;
    if (const auto notice = services_.capture_outcome_notice(*job)) (void)services_.announce_finished_output(*notice);
  }

 private:
  Clock::time_point horizon_;
  ProcessingRun run_;
  desktop_main::main::ProcessingNoticeServices services_;
};

// Follows `worker` until it exits; whether a signal ended it.
bool follow_worker(const ProcessingFollowup& followup, Announcer& announcer, const ReapedChild& worker) {
  SeenProcessingStage seen;
  std::atomic<bool> scratch{false};
  while (!worker.exit->ended()) {
    if (followup.status_text)
      sync_processing_status(seen, followup.processing ? *followup.processing : scratch, *followup.status_text);
    announcer.pass();
    std::this_thread::sleep_for(followup.poll);
  }
  const std::optional<int> status = worker.exit->status();
  if (!status) std::fputs("[orvane] processing worker wait failed: the worker could not be collected\n", stderr);
  return status && WIFSIGNALED(*status);
}

}  // namespace

bool outcomes_owed() {
  return debt().with([](const Debt& d) { return d.following > 0 && d.owed; });
}

desktop_main::main::ProcessingNoticeServices processing_notice_services(const ProcessingFollowup& followup,
                                                                        ProcessingRun& run) {
  desktop_main::main::ProcessingNoticeServices services;
  services.terminal_jobs_written_since = [](Clock::time_point since) {
    return jobs::terminal_jobs_written_since(since);
  };
  services.capture_outcome_notice = [&run, &followup](const jobs::ProcessingJob& job) -> std::optional<LatestOutput> {
    const std::string ending = desktop_main::main::job_ending(job);
    if (told_elsewhere(followup, run, ending)) return std::nullopt;
    run.current = ending;
    return outcome_of(followup, job);
  };
  // The job is claimed before it is told, and given back when the telling was refused.
  services.announce_finished_output = [&run, &followup](const LatestOutput& output) {
    if (!followup.told->with([&](std::set<std::string>& told) { return told.insert(run.current).second; }))
      return false;
    if (announce(followup, output)) return true;
    followup.told->with([&](std::set<std::string>& told) { told.erase(run.current); });
    run.refused = true;
    return false;
  };
  services.processing_summary_text = processing_summary_line;
  services.processing_summary_exists = followup.processing;
  services.set_status_text = [&followup](std::optional<std::string> text) {
    if (followup.status_text) desktop_state::commands::set_status_text(*followup.status_text, std::move(text));
  };
  return services;
}

ProcessingFollowup processing_followup_for(const desktop_state::AppState& state,
                                           std::function<void(std::string_view title, std::string_view body)> notify,
                                           std::function<bool()> main_window_focused) {
  ProcessingFollowup followup;
  followup.processing = state.processing_active;
  followup.status_text = state.status_text;
  followup.latest_output = state.latest_output;
  followup.notice = notice_context_for(state, std::move(notify), std::move(main_window_focused));
  static const auto told = std::make_shared<desktop_state::Guarded<std::set<std::string>>>();
  followup.told = told;
  return followup;
}

void refresh_processing_state(const ProcessingFollowup& followup) {
  auto text = processing_summary_line();
  if (followup.processing) followup.processing->store(text.has_value());
  if (followup.status_text) desktop_state::commands::set_status_text(*followup.status_text, std::move(text));
}

void processing_tick(const ProcessingFollowup& followup) {
  // Owed from before the worker starts, which may end a job before this tick looks; work
  // handed to a tick that finds a worker running is told by the tick that follows it.
  const Following following;
  auto child = start_worker(followup);
  if (child && !*child && jobs::worker_active()) {  // another worker holds the queue: its own tick follows it
    refresh_processing_state(followup);
    return;
  }
  // With nothing left waiting, what a worker ended meanwhile is still told below.
  Announcer announcer(followup, Clock::now() - horizon_margin);
  // A killed worker leaves its job queued again with nobody to take it: the tick starts
  // the next, as often as a job may see its worker die before it is failed.
  for (std::uint32_t deaths = 0;;) {
    if (!child) {
      std::fprintf(stderr, "[orvane] failed to spawn processing worker: %s\n", child.error().text().c_str());
      break;
    }
    if (!*child) break;
    if (!follow_worker(followup, announcer, **child) || ++deaths > jobs::max_worker_deaths) break;
    child = start_worker(followup);
  }
  refresh_processing_state(followup);
  announcer.last_passes(followup.poll);
  announcer.newest_when_none_told();
}

void start_processing_followup(ProcessingFollowup followup) {
  // Owed before the thread runs: a tick already following a worker may end the work first.
  owe();
  bool spawned = false;
  if (followup.spawn) {
    auto spawn = followup.spawn;
    spawned = spawn([followup = std::move(followup)] { processing_tick(followup); });
  } else {
    try {
      std::thread([followup = std::move(followup)] { processing_tick(followup); }).detach();
      spawned = true;
    } catch (const std::system_error&) {
    }
  }
  if (!spawned) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

void start_processing_followup(const desktop_state::AppState& state,
                               std::function<void(const std::string& title, const std::string& body)> notify,
                               std::function<bool()> main_window_focused) {
  std::function<void(std::string_view, std::string_view)> post;
  if (notify) post = [notify](std::string_view title, std::string_view body) { notify(std::string(title), std::string(body)); };
  start_processing_followup(processing_followup_for(state, std::move(post), std::move(main_window_focused)));
}

}  // namespace orvane::desktop_recording::commands
