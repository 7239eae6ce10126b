// The one entry through which a recorded file is transcribed in a batch. Whatever
// engine the settings ask for, a batch pass runs Whisper: Parakeet, sherpa and the
// platform recogniser fall back to it with a warning, never with a failure.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/transcribe/batch.hpp"
#include "orvane/transcribe/decode_hints.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::transcribe {

struct EngineResolution {
  std::string_view engine = "whisper";
  std::string_view reason = "whisper: sherpa not compiled";
};

std::string effective_transcription_engine(const config::Config& config);
EngineResolution auto_transcription_engine_resolution(const config::Config& config);

std::expected<BatchTranscript, TranscribeError> transcribe_with_engine(const std::filesystem::path& audio,
                                                                       const config::Config& config, const DecodeHints& hints);
std::expected<BatchTranscript, TranscribeError> transcribe_with_whisper(const std::filesystem::path& audio,
                                                                        const config::Config& config, const DecodeHints& hints);

}  // namespace orvane::transcribe
