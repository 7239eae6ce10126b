// The parts of live transcript reuse below its public entry: the audio gaps are cut
// from, the not-reused record, and the planner with its gap transcription handed in
// (the coordinator by default; tests control what a gap's transcript says).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/live_transcriber/reuse.hpp"

namespace orvane::live_transcriber::live_reuse {

// What gaps are cut from: the recording itself when it is a 16 kHz mono 16-bit WAV,
// or a native call's stems mixed in memory (16 kHz mono 16-bit samples).
struct ReuseAudio {
  std::variant<std::filesystem::path, std::vector<std::int16_t>> source;

  // Samples / 16; a WAV is opened again, and one that no longer opens is 0 ms long.
  std::uint64_t duration_ms() const;
};

// The audio for a recording by its extension ("wav" or a "mov" with stems beside it);
// nothing when it does not qualify.
std::optional<ReuseAudio> reuse_audio_for(const std::filesystem::path& recording);

// The info diagnostic and the step-log line of a recording transcribed whole.
void not_reused(std::string_view reason);

using GapTranscriber = std::function<std::expected<transcribe::BatchTranscript, TranscribeError>(
    const std::filesystem::path& gap_wav, transcribe::transcription_coordinator::ContentType content,
    const config::Config& config, const transcribe::DecodeHints& hints)>;

std::optional<LiveReusePlan> plan_live_reuse(const std::filesystem::path& audio,
                                             transcribe::transcription_coordinator::ContentType content,
                                             const config::Config& config, const transcribe::DecodeHints& hints,
                                             const GapTranscriber& transcribe_gap);

}  // namespace orvane::live_transcriber::live_reuse
