// Transcription of an audio file by path, with no decode hints: the entries the
// `transcribe` command and the speech benchmarks use. Private audio is reachable only
// through the typed, authorized entries, so a capability path is refused here. Also
// which engine a transcription really runs, and why, as the health report prints it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "orvane/base/errors.hpp"
#include "orvane/transcribe/audio_progress.hpp"
#include "orvane/transcribe/batch.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::transcribe {

// The engine a batch transcription will use for the configured one, and a short reason.
struct TranscriptionEngineResolution {
  std::string engine;
  std::string reason;
  bool operator==(const TranscriptionEngineResolution&) const = default;
};
// Never fails: an engine this build cannot run resolves to Whisper with the reason.
TranscriptionEngineResolution transcription_engine_resolution(const config::Config& config);

// One recording, through the configured engine (Whisper in this build); `progress`
// hears how far it has come.
std::expected<BatchTranscript, TranscribeError> transcribe(const std::filesystem::path& audio, const config::Config& config,
                                                           AudioProgress progress = {});
// A meeting: long audio in rotating chunks.
std::expected<BatchTranscript, TranscribeError> transcribe_meeting(const std::filesystem::path& audio,
                                                                   const config::Config& config);

}  // namespace orvane::transcribe
