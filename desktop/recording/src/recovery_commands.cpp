// The Recovery Center's retries: one file now, every item into the queue, a terminal
// job again, and the capture an abandoned recording left.
#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "orvane/base/error.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/capture_session/failed_captures.hpp"
#include "orvane/capture_session/recording_record.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_recording/abandoned_capture.hpp"
#include "orvane/desktop_recording/capture_notices.hpp"
#include "orvane/desktop_recording/processing_followup.hpp"
#include "orvane/desktop_recording/recovery.hpp"
#include "orvane/desktop_state/notification_copy.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/jobs_worker/engines.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_recording::commands {

namespace fs = std::filesystem;

namespace {

bool recording_runs(const RecoveryServices& services) {
  return services.probes.recording_runs ? services.probes.recording_runs()
                                        : desktop_main::commands::live_recording_owner();
}

config::Config load(const RecoveryServices& services) { return services.settings->load(); }

bool regular_no_follow(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool queued_already(const fs::path& path) {
  const auto active = jobs::display_jobs(std::nullopt, false);
  return std::any_of(active.begin(), active.end(),
                     [&](const jobs::ProcessingJob& job) { return base::util::same_path(job.audio_path, path); });
}

std::optional<storage::RecordingMode> retry_mode(std::string_view type) {
  if (type == "memo") return storage::RecordingMode::QuickThought;
  if (type == "meeting") return storage::RecordingMode::Meeting;
  return std::nullopt;
}

// The processing status for `job`, the flag and line from the summary, and the
// follow-up that starts the worker.
void hand_to_worker(const desktop_state::AppState& state, const RecoveryServices& services,
                    const jobs::ProcessingJob& job) {
  (void)storage::pid::set_processing_status(job.stage, job.mode, job.title, job.id, jobs::active_job_count());
  refresh_processing_state(processing_followup_for(state));
  if (services.start_processing_followup) services.start_processing_followup();
}

// The members the retry worker uses, held by the worker itself: it outlives the call.
struct RetrySlots {
  desktop_state::Flag processing;
  desktop_state::Shared<std::optional<std::string>> status_text;
  desktop_state::Shared<std::optional<desktop_state::LatestOutput>> latest_output;
};

void run_retry(const RetrySlots& state, const RecoveryServices& services, const fs::path& path, bool memo) {
  const auto stage = [slot = state.status_text](std::string_view text) {
    desktop_state::commands::set_status_text(*slot, std::string(text));
  };
  auto written = services.process_file
                     ? services.process_file(path, memo, stage)
                     : std::expected<fs::path, RecoveryError>(std::unexpected(RecoveryError::NoProcessingService{}));
  if (written)
    desktop_state::commands::remember_last_capture(
        *state.latest_output, saved_output_outcome(*written, path_display_name(*written, "Meeting")));
  else
    desktop_state::commands::remember_last_capture(
        *state.latest_output,
        desktop_state::LatestOutput{"error", "Retry failed", path.string(),
                                    fmt::format("Recovery retry failed: {}", written.error().text()), std::nullopt});
  desktop_state::commands::set_status_text(*state.status_text, std::nullopt);
  (void)storage::pid::clear_processing_status();
  state.processing->store(false);  // last: a new retry may start from here
}

}  // namespace

std::function<std::expected<fs::path, RecoveryError>(const fs::path&, bool,
                                                     const std::function<void(std::string_view)>&)>
one_call_processing(std::shared_ptr<const desktop_state::Settings> settings) {
  return [settings = std::move(settings)](
             const fs::path& audio, bool memo,
             const std::function<void(std::string_view)>& stage) -> std::expected<fs::path, RecoveryError> {
    const config::Config config = settings->load();
    const auto engines = jobs_worker::real_engines(base::error::MessageSurface::Desktop);
    auto run = pipeline::capture_run(audio, memo ? note::markdown::ContentType::Memo : note::markdown::ContentType::Meeting,
                                     std::nullopt, config, {}, [&](pipeline::PipelineStage s) {
                                       if (stage) stage(pipeline::stage_text(s));
                                     });
    // Filed after a crash, the capture is the recording it was: its start and event.
    if (const auto record = capture_session::record_beside(audio)) {
      run.input.title = record->title;
      run.input.capture.recording_start = record->started_at;
      run.input.capture.calendar_event = record->calendar_event;
    }
    auto written = pipeline::process_capture(std::move(run), engines);
    if (!written) return std::unexpected(RecoveryError::Processing{std::move(written.error())});
    return written->path;
  };
}

std::expected<void, RecoveryError> retry_recovery(const desktop_state::AppState& state,
                                                  const RecoveryServices& services, const std::string& path_text,
                                                  const std::string& content_type) {
  if (state.recording_active->load() || recording_runs(services) || state.processing_active->load())
    return std::unexpected(RecoveryError::Busy{});
  const fs::path path(path_text);
  const RecoveryError not_found = RecoveryError::NotFound{path_text};
  if (!regular_no_follow(path)) return std::unexpected(not_found);
  const config::Config config = load(services);
  if (auto refused = recovery_claim_refusal(path, std::nullopt, config.watch.paths))
    return std::unexpected(RecoveryError::Refused{std::move(*refused)});
  if (queued_already(path)) return std::unexpected(RecoveryError::AlreadyQueued{});
  // Only what the inventory lists may be processed: a page naming any other file
  // must not turn the Recovery Center into a way to feed arbitrary files to the pipeline.
  auto items = scan_recovery_items(config, services.probes);
  if (!items) return std::unexpected(items.error());
  const bool listed = std::any_of(items->begin(), items->end(),
                                  [&](const RecoveryItem& item) { return base::util::same_path(item.path, path); });
  if (!listed) return std::unexpected(not_found);
  if (!retry_mode(content_type)) return std::unexpected(RecoveryError::UnsupportedType{content_type});
  if (auto hint = import_decode_hint(path, config)) return std::unexpected(RecoveryError::Refused{std::move(*hint)});

  bool idle = false;
  if (!state.processing_active->compare_exchange_strong(idle, true)) return std::unexpected(RecoveryError::Busy{});
  desktop_state::commands::set_status_text(*state.status_text, std::string("Preparing transcript..."));
  try {
    std::thread([slots = RetrySlots{state.processing_active, state.status_text, state.latest_output}, services, path,
                 memo = content_type == "memo"] { run_retry(slots, services, path, memo); })
        .detach();
  } catch (const std::system_error& e) {
    state.processing_active->store(false);
    desktop_state::commands::set_status_text(*state.status_text, std::nullopt);
    return std::unexpected(RecoveryError::RetryNotStarted{e.what()});
  }
  return {};
}

std::expected<RetryAllResult, RecoveryError> retry_all_recovery(const desktop_state::AppState& state,
                                                                const RecoveryServices& services) {
  if (state.recording_active->load() || recording_runs(services) || state.recording_starting->load())
    return std::unexpected(RecoveryError::Busy{});
  const config::Config config = load(services);
  auto items = scan_recovery_items(config, services.probes);
  if (!items) return std::unexpected(items.error());

  RetryAllResult result;
  std::optional<jobs::ProcessingJob> first;
  const auto fail = [&](const RecoveryItem& item, std::string error) {
    result.failed.push_back({item.path, std::move(error)});
  };
  for (const RecoveryItem& item : *items) {
    if (!regular_no_follow(item.path)) {
      fail(item, "Recovery item no longer exists.");
    } else if (item.kind == "watch-failed-needs-ffmpeg") {
      fail(item, "Install ffmpeg, then restart the watcher. The previously failed import remains preserved in "
                 "Recovery Center.");
    } else if (item.kind == "watch-needs-ffmpeg") {
      fail(item, "Install ffmpeg, then restart the watcher. Pellum has left the original audio untouched in the watch "
                 "folder.");
    } else if (auto refused = recovery_claim_refusal(item.path, item.kind, config.watch.paths)) {
      fail(item, *refused);
    } else if (auto mode = retry_mode(item.retry_type); !mode) {
      fail(item, fmt::format("Unsupported recovery type: {}", item.retry_type));
    } else {
      auto job = capture_session::queue_recovered_capture(
          capture_session::recovered_capture(item.path, *mode, std::nullopt), config.output_dir);
      if (!job) {
        fail(item, job.error().out_of_space() ? UserError::make("recording.disk_full", std::nullopt, "").message
                                               : job.error().text());
        continue;
      }
      ++result.queued;
      if (!first) first = std::move(*job);
    }
  }
  if (first) hand_to_worker(state, services, *first);
  return result;
}

std::expected<void, RecoveryError> retry_processing_job(const desktop_state::AppState& state,
                                                        const RecoveryServices& services, const std::string& job_id) {
  auto job = jobs::requeue_job(job_id);
  if (!job) return std::unexpected(std::move(job.error()));
  if (!*job) {
    // A job that is there but no longer waits (run again, its note made) is not lost.
    if (jobs::load_job(job_id)) return std::unexpected(RecoveryError::NothingWaiting{});
    return std::unexpected(RecoveryError::JobNotFound{job_id});
  }
  // The card that offered the retry goes: its job runs again, and its end is told anew.
  state.latest_output->with([&](std::optional<desktop_state::LatestOutput>& shown) {
    if (shown && shown->job_id == job_id) shown.reset();
  });
  hand_to_worker(state, services, **job);
  return {};
}

std::expected<void, RecoveryError> recover_abandoned_capture(const desktop_state::AppState& state,
                                                             const RecoveryServices& services) {
  const fs::path pointer = services.pointer_path ? services.pointer_path() : fs::path();
  auto capture = services.read_pointer && !pointer.empty() ? services.read_pointer(pointer) : std::nullopt;
  if (!capture) return std::unexpected(RecoveryError::NothingWaiting{});
  std::error_code ec;
  // Once it is taken up, the notice asking to recover it is over.
  const auto taken_up = [] {
    desktop_state::commands::withdraw_notices(
        [](std::string_view title, std::string_view) { return title == abandoned_capture_title; });
  };
  if (queued_already(*capture)) {
    fs::remove(pointer, ec);
    taken_up();
    return {};
  }
  auto job = capture_session::queue_recovered_capture(
      capture_session::recovered_capture(*capture, storage::RecordingMode::Meeting, "Recovered recording"),
      load(services).output_dir);
  if (!job) return std::unexpected(RecoveryError::NotQueued{std::move(job.error())});
  fs::remove(pointer, ec);
  taken_up();
  hand_to_worker(state, services, *job);
  return {};
}

}  // namespace orvane::desktop_recording::commands
