// A standalone live session: the microphone transcribed in real time without a
// recording, until the caller's stop flag or a `recording.stop` meant for this process.
// It owns the live files through `live-transcript.pid` and hands its artifacts to the
// live-session promotion at the end.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/base/captures.hpp"
#include "orvane/base/errors.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/capture/live_session.hpp"
#include "orvane/live/partials.hpp"
#include "orvane/live/transcript_writer.hpp"
#include "orvane/live_transcriber/worker.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::live_transcriber {

// The desktop-context store's marks, handed in by the people graph; unset, a session
// has no desktop-context id and marks nothing.
struct DesktopContextMarks {
  std::function<std::optional<std::string>(const config::Config&, const base::timefmt::DateTime& started)>
      maybe_start_session;
  std::function<void(const std::string& session_id, const std::filesystem::path& transcript,
                     const std::optional<std::filesystem::path>& audio, const base::timefmt::DateTime& ended,
                     const nlohmann::json& summary)>
      mark_complete;
  std::function<void(const std::string& session_id, const base::timefmt::DateTime& ended, const std::string& diagnostic)>
      mark_failed;
};

struct StandaloneServices {
  DesktopContextMarks desktop_context;
  // The processing of a preserved WAV into a meeting, when `promote_on_stop` is
  // "process" and the caller does not queue it itself.
  capture::live_session::ProcessStep process;
  LiveDecoder decoder = whisper_decoder();
  // Files what a killed recording or live session left, once this session holds the
  // live files and before it writes over them: the program hands in the recording
  // session's filing, which lies above this library.
  std::function<void()> file_abandoned;
  // Told once, as the session holds the live files and begins: nothing refused it.
  std::function<void()> began;
};

// The capture a live transcript (or the coach's own, which is one) may not start
// beside, as its refusal: a recording, a dictation, a voice sample, a sensitive meeting.
std::optional<LiveTranscriptError> capture_refusal(base::captures::Capture starting);

std::expected<live::live_transcript::LiveTranscriptSummary, OrvaneError> run_standalone_session(
    std::shared_ptr<std::atomic<bool>> stop, const config::Config& config, std::optional<std::string> desktop_session_id,
    std::optional<live::live_partials::LivePartialPublisher> publisher, bool caller_queues_processing,
    std::function<void()> on_capture_released, StandaloneServices services = {});

}  // namespace orvane::live_transcriber
