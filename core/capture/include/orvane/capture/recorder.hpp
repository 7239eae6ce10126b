// The recording entry point: one input device into a 16 kHz mono WAV file until the
// recording is stopped, or, when the sources name a separate call or system source,
// the dual-source recorder. Callers claim recording.pid around it.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/base/errors.hpp"
#include "orvane/capture/capture_steps.hpp"

namespace orvane::capture {

// Capture ownership across processes: the capture relay's lock, discovery file and
// socket, held while the recording runs. The claim starts the relay with the sidecar's
// attachment when there is one. Tests replace it; set to nothing, a recording claims
// nothing.
struct CaptureOwnershipError {
  enum class Kind { OwnedByLiveProcess, Busy, Other };
  Kind kind = Kind::Other;
  std::uint32_t pid = 0;
  std::string text;
};
using CaptureOwnershipClaim = std::function<std::expected<std::shared_ptr<void>, CaptureOwnershipError>(
    const std::optional<copilot::RelayAttachment>& attachment)>;
CaptureOwnershipClaim& capture_ownership_claim();
// The claim through the capture relay server (the default).
CaptureOwnershipClaim relay_ownership_claim();

// `started`: the recording's announcement. A recording honours the microphone mute,
// one set before it included, and says so (the recording session ends the mute with
// it); without one (a voice sample, which is no recording) the voice is recorded
// whatever the mute, and with no microphone there the sample is refused
// (`no_microphone_error`), where a recording starts with it missing. A voice sample
// whose microphone goes away ends there, refused (`voice_sample_cut_error`), where a
// recording lays silence in its place until it is back. The report is what the
// recording found wrong with its audio, for its note.
std::expected<CaptureReport, CaptureError> record_to_wav_with_lifecycle(const std::filesystem::path& output,
                                                                        std::shared_ptr<std::atomic<bool>> stop,
                                                                        const config::Config& config,
                                                                        const std::optional<RecordingStartedInfo>& started);

// A voice sample asked for while no microphone is there: `default_input` is the server's
// (an output's monitor, or none).
CaptureError no_microphone_error(const std::string& default_input);
// A voice sample whose microphone (its name) went away before the sample ended.
CaptureError voice_sample_cut_error(const std::string& microphone);
// The name of the microphone a voice sample would record from now, or why it cannot be
// recorded (no microphone there, the one named missing): asked before a user is told to
// speak.
std::expected<std::string, CaptureError> voice_sample_microphone(const config::Config& config);

struct ReconnectedStream {
  resample::StartedStream stream;
  std::string device_name;
};
// The microphone opened again after `had` (`microphone_to_reopen`), into the same queue;
// nothing when there is none to open.
std::optional<ReconnectedStream> reconnect_audio_stream(const std::optional<std::string>& requested,
                                                        const std::string& had, std::shared_ptr<CaptureQueue> queue,
                                                        std::shared_ptr<std::atomic<bool>> stop,
                                                        std::shared_ptr<std::atomic<bool>> stream_error);

}  // namespace orvane::capture
