// The one record every recording surface polls (`cmd_capture_status`, and `cmd_status`
// with the transcription set-up besides): who records, what stage processing is in
// and how to label it, the active jobs, the latest output, the call-end timers, the
// live transcript's health, the sensitive meeting and a settings file that will not
// load. Rebuilt on every call; nothing is cached. Also the watcher step that keeps the
// processing flag and status line in line with the processing-status file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_recording::commands {

// ---- Stage labels -----------------------------------------------------------------------

// "Transcribing quick thought", "Separating speakers", "Generating memo summary",
// "Saving dictation" and the like, for the stage names "transcribing", "diarizing",
// "summarizing" and "saving"; none for any other name.
std::optional<std::string_view> stage_label_for_mode(std::string_view stage, storage::RecordingMode mode);

// The status line's label: "Closing note" for "closing-note" whatever the mode; none
// without a mode; else the table's entry.
std::optional<std::string_view> processing_stage_label(std::string_view stage,
                                                       std::optional<storage::RecordingMode> mode);

// ---- The jobs as the pages show them ----------------------------------------------------

// One processing job for display: the element of `processingJobs` and of the list
// `cmd_processing_jobs` answers. A job without a title takes its mode's default.
struct ProcessingJobView {
  std::string id;
  std::string title;
  storage::RecordingMode mode = storage::RecordingMode::Meeting;
  jobs::JobState state = jobs::JobState::Queued;
  std::optional<std::string> stage;
  std::optional<std::string> stage_label;
  std::optional<std::string> output_path;
  std::string audio_path;
  std::optional<std::string> error;
  std::string created_at;
  std::optional<std::string> started_at;
  std::optional<std::string> finished_at;
  std::optional<std::uint64_t> word_count;

  static const json::Record<ProcessingJobView>& json_record();
  bool operator==(const ProcessingJobView&) const = default;
};

ProcessingJobView processing_job_view(const jobs::ProcessingJob& job);

// `cmd_processing_jobs`: the newest `limit` jobs (every one without a limit), finished
// ones included, in the queue's display order.
nlohmann::json processing_jobs(std::optional<std::uint64_t> limit);

// ---- The latest output and its error ----------------------------------------------------

// What a recording failure was met in; the code table falls back to
// "recording.start_failed", "recording.processing_failed" or "recording.stop_failed".
enum class RecordingFailure : std::uint8_t { Start, Processing, Stop };

// The recording error code of a failure text: the call capture's classifier.
using RecordingErrorCode = std::function<std::string(std::string_view text, RecordingFailure context)>;

// The `UserError` a capture failure shows, or none when the notice's own text says it
// better: a code other than the three fall-backs, a technical detail, or one that
// names the native call capture. An unset classifier matches no rule.
std::optional<UserError> native_capture_failure_error(std::string_view title, std::string_view detail,
                                                      const RecordingErrorCode& classify);

// `latestOutput`: kind, title, path, detail; `jobId` with a job id; `action`
// "open_recording_setup" for the two empty-audio kinds; `error` for a failure that
// maps to a recording error, whose message then stands in `detail`.
nlohmann::json latest_output_tree(const desktop_state::LatestOutput& output, const RecordingErrorCode& classify);

// ---- Small readings ---------------------------------------------------------------------

// The elapsed text since `start_secs` (Unix seconds) at `now_secs`: "M:SS" below an hour,
// "H:MM:SS" from one on, "0:00" for a start in the future.
std::string elapsed_since(std::uint64_t start_secs, std::int64_t now_secs);

// The level a surface shows while recording: the call capture's louder side (capped at
// 100) while its report is at most 2,000 ms old, 0 for an older or unreadable one; the
// capture's own level without a report.
std::uint32_t recording_audio_level(const std::optional<desktop_state::NativeCaptureHealth>& health,
                                    base::timefmt::Clock::time_point now, std::uint32_t capture_level);

// ---- The record -------------------------------------------------------------------------

struct CallEndTimer {
  std::string app;
  std::uint64_t seconds_left = 0;
};

// The transcription set-up that `cmd_status` adds: the batch backend's readiness and the
// two surfaces' set-up records (each with its `needsSetup` and `activation`).
struct TranscriptionSetup {
  nlohmann::json batch_transcription;
  nlohmann::json batch;
  nlohmann::json standalone_live;
};

// What the record reads beyond the data directory and `AppState`; each unset member
// takes the default named beside it.
struct CaptureStatusServices {
  std::shared_ptr<const desktop_state::Settings> settings;  // unset: the program's settings file
  std::function<base::timefmt::Clock::time_point()> now;   // the system clock
  std::function<std::uint32_t()> capture_level;            // the capture's current input level
  RecordingErrorCode recording_error_code;                 // no rule matches
  // The notice that a call's end stopped the recording, and the running call-end
  // countdown (whole seconds, 0 once due); unset: none.
  std::function<std::optional<CallEndTimer>()> call_end_notice;
  std::function<std::optional<CallEndTimer>()> call_end_countdown;
  // `cmd_status`'s set-up records; unset: `cmd_status` answers without them (and
  // without `activation`), keeping `standalone_live`.
  std::function<TranscriptionSetup(const config::Config& config,
                                   const desktop_state::commands::ActivationProgress& activation)>
      transcription_setup;
};

// The status record as a value tree (its keys come out in ascending byte order). With
// `full` (`cmd_status`) the transcription set-up is added. Never fails: unreadable
// files give null fields. Clears a stale processing flag and status line, and deletes
// a stale abandoned-capture marker.
nlohmann::json capture_status_snapshot(const desktop_state::AppState& state, bool full,
                                       const CaptureStatusServices& services);

// ---- The processing watcher -------------------------------------------------------------

// The stage the watcher saw last; the first step after start-up always counts as a change.
struct SeenProcessingStage {
  bool seen = false;
  std::optional<std::string> stage;
};

// The status line of the processing queue: the first active job's stage (or its state's
// default stage); none when nothing is queued or running.
std::optional<std::string> processing_summary_line();

// One watcher step: when the processing status's stage (none unless it says
// processing) differs from `seen`, remembers it, sets `processing` to whether a job is
// active and the status line to the queue's summary line; answers whether it changed.
bool sync_processing_status(SeenProcessingStage& seen, std::atomic<bool>& processing,
                            desktop_state::Guarded<std::optional<std::string>>& status_text);

}  // namespace orvane::desktop_recording::commands

namespace orvane::desktop_recording {

// "cmd_capture_status", "cmd_status" (state) -> the status record;
// "cmd_processing_jobs" {limit?} -> the job views; "cmd_list_devices" -> the device list;
// "cmd_resummarize_status" (state) -> {running, path}.
void bind_capture_status_rows(desktop_dispatch::Rows& rows, const commands::CaptureStatusServices& services);

}  // namespace orvane::desktop_recording
