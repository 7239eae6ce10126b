// The recording session: the body of the worker thread a recording start creates. It
// decides how the recording is captured (the recorder helper for a call, else the
// microphone into `current.wav`) and runs core's recording session with that route,
// the desktop's consent and its hooks: the capture is queued for processing, or kept
// and the user told why. Every way out leaves `starting` and `recording` false.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/capture/stop_handoff.hpp"
#include "orvane/capture_session/recording_session.hpp"
#include "orvane/desktop_calls/native_call_capture.hpp"
#include "orvane/desktop_recording/recording_request.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_recording::commands {

// What the session uses of other parts of the application. Each member is skipped
// while unset.
struct RecordingSessionServices {
  std::shared_ptr<desktop_state::AppState> state;
  std::shared_ptr<const desktop_state::Settings> settings;  // unset: the program's settings file

  // Stops a dictation microphone test and waits until it has let go of the microphone.
  std::function<void()> release_dictation_microphone;
  // The call detector's current call, and the call app a meeting recording belongs to
  // (current call, auto-record app, calendar event, configuration).
  std::function<std::optional<std::string>()> current_call;
  std::function<std::optional<std::string>(const std::optional<std::string>&, const std::optional<std::string>&,
                                           const std::optional<calendar::CalendarEvent>&, const config::Config&)>
      detect_call_app;
  // Files a capture an earlier session never finished (capture, `abandoned-capture`
  // pointer, meetings folder) before it is recorded over.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path&, const std::filesystem::path&,
                                                     const std::filesystem::path&)>
      repair_abandoned_capture;
  // Keeps a capture that failed (capture, the capture's error); the kept file.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path&, const CaptureError&)>
      preserve_failed_capture;
  // Files a finished capture the queue refused in the failed-captures folder.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> copy_capture_to_failed_captures;
  // Files a call's `.mov` with its two stems under one free name.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> preserve_capture_with_stems;
  // Starts the processing worker when none is active, on a thread of its own.
  std::function<void()> start_processing_follow_up;
  // The consent reminder of a meeting recording as its capture starts (core's session
  // writes the consent record itself).
  std::function<void(storage::RecordingMode, const config::Config&)> announce_consent;
  // Takes back, as the recording ends, the notices true only while it ran (the consent
  // reminder, the refusals a running recording gave), so none stays up after it.
  std::function<void()> withdraw_recording_notices;
  // Adds (true) or takes out (false) the live transcript section of the assistant
  // workspace's instruction files.
  std::function<void(bool)> mark_live_transcript_section;
  // Live transcription from a call's two stems (the recording they go with, voice,
  // system, its own stop flag); true when it started. Its drain at the stop (budget)
  // answers whether it finished.
  std::function<bool(const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&,
                     const desktop_state::Flag&)>
      start_stem_transcription;
  std::function<bool(capture::stop_handoff::Clock::duration)> drain_stem_transcription;
  // The active-speaker poller writing beside the capture until the stop flag; the
  // returned function stops it.
  std::function<std::function<void()>(const std::filesystem::path&, const desktop_state::Flag&)>
      start_active_speaker_poller;
  std::function<void()> refresh_capture_indicators;
  // A recording of this calendar meeting has begun to capture: its reminder goes.
  std::function<void(const calendar::CalendarEvent&)> meeting_recording_began;
  // Desktop notifications (title, body) and whether the main window is visible and
  // focused (no notice then).
  std::function<void(std::string_view, std::string_view)> notify;
  std::function<bool()> main_window_focused;

  // The recorder helper (`sysrec`); empty: no native call capture here.
  std::filesystem::path recorder_helper;
  // Whether the sound server offers a monitor of an output; unset, not asked.
  std::function<bool()> monitor_source;
  desktop_calls::call_capture::NativeCaptureTimings native_timings;
  // The development build may ask the helper for its recovery test signal.
  bool development_build = false;
};

void run_recording_session(const RecordingSessionServices& services, RecordingRequest request);

// The capture of a quick thought the key started has begun at `now` (called after the
// stop flag was cleared for it, so a stop asked from now on is the flag's): marked so in
// the key's hold state, whose start instant it becomes, and the stop the key asked
// before, which that clearing would have lost, handed back, true when it throws the
// capture away. None when none was asked.
std::optional<bool> begin_key_capture(const RecordingRequest& request, std::chrono::steady_clock::time_point now);

// The draft key under which a recording's libreta holds the line being typed.
inline constexpr std::string_view held_line_key = "pellum.recording.line";
// At the hand-off, while the slot is held: the line the libreta held unsent joins the
// recording's notes (unless it is their last line already) and is no longer held.
void take_held_line();

// Whether the running recording goes through the recorder helper (process-wide).
std::atomic<bool>& native_call_route();
// Whether the running recording records a call, through the helper or the program's
// own capture of the microphone and an output's monitor (process-wide): the call's
// end is watched for either.
std::atomic<bool>& call_route();

// The mode as the pages and messages name it: "meeting", "quick thought", ...
std::string_view mode_label(storage::RecordingMode mode);

// Posts `output` as a desktop notification unless notices are off, it is empty, or
// the main window is in front.
void post_capture_notice(const RecordingSessionServices& services, const desktop_state::LatestOutput& output);

// ---- The call capture (recording_session_call.cpp) ----

// Everything the session settled before the capture.
struct CaptureContext {
  storage::RecordingMode mode = storage::RecordingMode::Meeting;
  std::optional<std::string> title;
  std::optional<calendar::CalendarEvent> calendar_event;
  std::optional<std::string> auto_record_app;
  std::optional<std::string> pending_note;
  std::optional<std::string> call_app;
};

// Records a call through core's session with the recorder helper as its recorder, to a
// queued job (or a kept capture); an error only when the capture did not begin
// (`RecorderNotStarted` when the helper could not start).
std::expected<void, capture_session::SessionError> record_capture(const RecordingSessionServices& services,
                                                                  const RecordingRequest& request,
                                                                  const CaptureContext& context,
                                                                  const config::Config& config);

// The helper's recovery test signal: only the development build asks for it, and only
// when ORVANE_CAPTURE_RECOVERY_TEST is exactly "1".
bool recovery_test_signal_requested(bool development_build);

// How long the stop waits for the live transcript's drain: the drain's own budget is
// the setting plus 2 s, and the hand-off stops waiting 2.5 s after that.
struct DrainBudget {
  std::chrono::milliseconds drain;
  std::chrono::milliseconds wait;
};
DrainBudget drain_budget(std::uint64_t stop_drain_ms);

// A stem shorter than half a second of its own audio; none when it does not exist.
struct StemCheck {
  std::filesystem::path path;
  bool usable = false;
};
std::optional<StemCheck> check_stem(const std::filesystem::path& stem);

}  // namespace orvane::desktop_recording::commands
