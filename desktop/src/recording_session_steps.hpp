// The steps the microphone path and the call capture share: publishing, the flags, the
// processing status and the scratch marks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvane/capture/preflight.hpp"
#include "orvane/desktop/recording_session.hpp"

namespace orvane::desktop::commands {

// The detail of a "Partial capture preserved" output for the mode.
std::string preserved_mode_text(storage::RecordingMode mode);

// The start decisions, then the call capture or the microphone path.
void decide_and_record(const RecordingSessionServices& services, const RecordingRequest& request,
                       const CaptureContext& context, config::Config& config);

namespace steps {

void say(const std::string& line);
void publish(const RecordingSessionServices& services, LatestOutput output);
void notify(const RecordingSessionServices& services, std::string_view title, std::string_view body);
// Logged as an error under `step` and published as "Recording not started".
void not_started(const RecordingSessionServices& services, const std::string& message, std::string_view step);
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

}  // namespace orvane::desktop::commands
