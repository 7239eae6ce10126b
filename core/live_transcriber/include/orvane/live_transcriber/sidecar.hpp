// The recording sidecar: transcribes a running recording's audio as it arrives, beside
// capture and never at its expense. Every failure and exception inside it is contained
// and reported; capture goes on recording.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>

#include "orvane/base/errors.hpp"
#include "orvane/capture/channel.hpp"
#include "orvane/capture/recording_file.hpp"
#include "orvane/live/partials.hpp"
#include "orvane/live_transcriber/worker.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::live_transcriber {

// Capture's "live-sidecar" thread runs this once per recording; returns when done.
void run_sidecar_mpsc(capture::ChannelPtr<capture::SampleBatch> chunks, std::shared_ptr<std::atomic<bool>> recording_stopped,
                      const config::Config& config, std::optional<live::live_partials::LivePartialPublisher> publisher,
                      LiveDecoder decoder = whisper_decoder());

std::expected<void, OrvaneError> run_recording_sidecar(capture::ChannelPtr<capture::SampleBatch> chunks,
                                                       std::shared_ptr<std::atomic<bool>> recording_stopped,
                                                       const config::Config& config,
                                                       std::optional<live::live_partials::LivePartialPublisher> publisher,
                                                       LiveDecoder decoder = whisper_decoder());

// Registers the sidecar as capture's sidecar body (partials go to the relay attachment
// when capture hands one in).
void install_recording_sidecar();

}  // namespace orvane::live_transcriber
