// The desktop's standalone live transcript: the microphone transcribed while it runs,
// without a recording around it. The commands start, stop and watch it; the session
// runs on a detached thread of its own (`run_live_transcript_session`) and tells the
// pages how it went through events. One live transcript per data directory: this
// program knows its own through `AppState.live_transcript_active` (claimed by one
// compare-and-set), other processes' through `live-transcript.pid`.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/capture/preflight.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_recording/recording_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/live/partials.hpp"
#include "orvane/live/session_report.hpp"
#include "orvane/live/transcript_writer.hpp"
#include "orvane/live_transcriber/standalone.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_recording::commands {

// The core session as the worker runs it: stop flag, settings, the relay's publisher
// (none without relay), the desktop-context marks. The caller always queues processing
// itself. Tests hand in a session that needs no microphone.
using RunStandaloneSession = std::function<std::expected<live::live_transcript::LiveTranscriptSummary, OrvaneError>(
    std::shared_ptr<std::atomic<bool>> stop, const config::Config& config,
    std::optional<live::live_partials::LivePartialPublisher> publisher, live_transcriber::StandaloneServices services)>;

// What the live transcript takes from the rest of the program; a member left unset is
// skipped (or, for the last four, the real one is used).
struct LiveTranscriptServices {
  // The running shell; null before the event loop runs and after it ends.
  std::function<desktop_state::Shell*()> shell;
  std::shared_ptr<desktop_state::AppState> state;
  // The settings file, read afresh by each start and status.
  std::shared_ptr<const desktop_state::Settings> settings;
  // The runtime whose blocking pool the start runs on (the preflight asks the sound
  // server); without one the start runs on the caller's worker.
  std::function<desktop_dispatch::TaskRuntime*()> runtime;

  // The shortcut manager's: a refusal while a shortcut is being chosen or was just
  // replaced; whether global hotkeys are suppressed now.
  std::function<std::optional<std::string>()> capture_action_refusal;
  std::function<bool()> hotkeys_suppressed;
  // Dictation's: stops a running microphone test and waits for it to let go.
  std::function<void()> stop_dictation_mic_test;
  // Tray, call prompt and recording pill.
  std::function<void()> refresh_capture_indicators;
  // Posts a notice: the key's refused start is said under "Live Transcript".
  std::function<void(std::string_view title, std::string_view body)> notify;
  // The processing follow-up thread, after a job was queued.
  std::function<void()> start_processing_follow_up;

  std::function<capture::MicrophonePreflight()> preflight_microphone;  // default capture::preflight_microphone_only
  RunStandaloneSession run_session;                                  // default live_transcriber::run_standalone_session
  // Starts `work` on a detached thread; false when no thread could be made.
  std::function<bool(std::function<void()> work)> spawn;
  std::function<live::live_transcript::LiveSessionStatus()> session_status;  // default the data directory's
};

// The capture start gate for a live transcript: claims `live_transcript_active` or
// answers the first refusal that applies ("Live transcript already active", ...). A
// refusal after the claim releases it; one before leaves the flag alone.
std::optional<std::string> gate_live_transcript_start(desktop_state::AppState& state,
                                                      const LiveTranscriptServices& services);

// cmd_start_live_transcript: gate, microphone preflight (its warnings go to standard
// error and to "live-transcript:warning"), the session thread, "live-transcript:started".
std::expected<void, commands::RecordingError> start_live_transcript(const LiveTranscriptServices& services);
// cmd_stop_live_transcript: this program's session through its stop flag; another
// process's through "stop" in `recording.stop` and SIGTERM, only after checking the pid
// names a live Pellum process of this user: "No live transcript session active",
// "failed to write stop sentinel: {}".
std::expected<void, commands::RecordingError> stop_live_transcript(desktop_state::AppState& state);
// cmd_live_transcript_status: {active, line_count, duration_secs, latestFinalAgeSecs,
// audioLevel, source, diagnostic, copilotWindowContract}.
json::Json live_transcript_status(const LiveTranscriptServices& services);
// The live shortcut's press (`released` false) and release: toggles a session; the
// shortcut start runs no preflight and refuses silently.
void start_live_transcript_from_shortcut(const LiveTranscriptServices& services, bool released);

// Whose capture the shared live event cursor follows, for the Coach.
std::string live_cursor_attachment_message();
// The approximate download size of a speech model ("~142 MB"), by exact id.
std::optional<std::string> model_size_label(std::string_view model_id);
// Backslashes doubled, double quotes escaped, line feeds made spaces.
std::string escape_applescript_string(std::string_view text);

// The session worker: from the claimed flag to the end of the session; whatever
// happens, `live_transcript_active` is false when it returns.
void run_live_transcript_session(const LiveTranscriptServices& services);

// Puts the live transcript section into (`start`) or takes it out of `CLAUDE.md` and
// `AGENTS.md` in `workspace`. A missing file counts as empty; one that exists but cannot
// be read is left alone (and logged), never rewritten from nothing.
void mark_live_transcript_section(const std::filesystem::path& workspace, bool start);
// The same after making sure the workspace exists (its failure is logged and skips the
// marking); what recording sessions call.
void mark_live_transcript_in_workspace(const config::Config& config, bool start);

}  // namespace orvane::desktop_recording::commands

namespace orvane::desktop_recording {

// "cmd_start_live_transcript" -> null or the refusal; "cmd_stop_live_transcript" ->
// null or the error; "cmd_live_transcript_status" -> the status record.
void bind_live_transcript_rows(desktop_dispatch::Rows& rows, const commands::LiveTranscriptServices& services);

}  // namespace orvane::desktop_recording
