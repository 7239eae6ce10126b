// What the microphone route and the call capture share: the desktop's side of core's
// session (its plan, its hooks, its ending), publishing, the flags, the processing status
// and the scratch marks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvane/capture/preflight.hpp"
#include "orvane/capture_session/recording_session.hpp"
#include "orvane/desktop_recording/recording_session.hpp"

namespace orvane::desktop_recording::commands {

// The detail of a "Partial capture preserved" output for the mode.
std::string preserved_mode_text(storage::RecordingMode mode);
// What a capture stopped before its first sample says: nothing was kept.
std::string nothing_recorded_text(storage::RecordingMode mode);

// The start decisions, then the call capture or the microphone path.
void decide_and_record(const RecordingSessionServices& services, const RecordingRequest& request,
                       const CaptureContext& context, config::Config& config);

// One recording through core's session: what the desktop shows around its steps.
struct SessionRun {
  const RecordingSessionServices& services;
  const RecordingRequest& request;
  const CaptureContext& context;
  const config::Config& config;
  std::filesystem::path capture{};                // the claim's capture path
  bool capturing = false;                         // the capture began: the ending is owed
  bool live_section = false;                      // the live transcript section was added
  std::function<void()> stop_speaker_poller{};
  std::optional<std::filesystem::path> kept{};    // where a refused capture was filed

  // The capture starts: the recording state, the indicators, the note this recording
  // fills and the consent reminder.
  void started();
  void mark_live_section();
  // The job is queued: processing shown and its worker started.
  void queued(const capture_session::Queued& queued);
  // Every way out once the capture began: the live section out, the processing state,
  // the flags reset, the indicators and the speaker poller stopped.
  void end(bool failed);
};

capture_session::RecordingPlan recording_plan(const RecordingRequest& request, const CaptureContext& context,
                                              capture::CaptureIntent intent, const config::Config& config,
                                              std::string_view collector_warning);
// The stop flag, the repair of an abandoned capture, the discard flag and where a
// refused capture went.
capture_session::RecordingHooks session_hooks(SessionRun& run);
// A session that ended before its capture began: published, noticed and the flags reset.
void report_not_started(const RecordingSessionServices& services, const RecordingRequest& request,
                        const capture_session::SessionError& error);

namespace steps {

void say(const std::string& line);
void publish(const RecordingSessionServices& services, desktop_state::LatestOutput output);
void notify(const RecordingSessionServices& services, std::string_view title, std::string_view body);
// Logged as an error under `step` and published as "Recording not started".
void not_started(const RecordingSessionServices& services, const std::string& message, std::string_view step);
// A start refused because something else holds the capture: logged, never published, so
// the status does not go on showing it once that has ended.
void refused(const std::string& message);
// `starting` and `recording` cleared, the discard flag cleared, the hold idle.
void reset_flags(const RecordingSessionServices& services, const RecordingRequest& request);
void reset_call_state(const RecordingSessionServices& services);
// The recording state entered: flags, the queue's report, no latest output.
void enter_recording(const RecordingSessionServices& services);
void refresh_processing(const RecordingSessionServices& services);
void clear_processing(const RecordingSessionServices& services);
void refresh_indicators(const RecordingSessionServices& services);
void mark_scratch(const std::optional<std::string>& call_app, const std::optional<std::string>& pending_note);
std::string mode_tag(storage::RecordingMode mode);
bool helper_usable(const RecordingSessionServices& services);
std::optional<capture::CaptureIntent> capture_intent(CaptureStyle style);
bool passive_enrollment(const config::Config& config, storage::RecordingMode mode);

}  // namespace steps

}  // namespace orvane::desktop_recording::commands
