// Reusing a recording's live transcript at processing time: the live text stands in for
// the audio it covers, only the uncovered spans are transcribed in batch, and the two
// are merged into one timestamped transcript. All or nothing per recording.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/live/status.hpp"
#include "orvane/transcribe/batch.hpp"
#include "orvane/transcribe/decode_hints.hpp"
#include "orvane/transcribe/transcription_coordinator.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::live_transcriber::live_reuse {

struct GapTranscript {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text;
};

struct LiveReusePlan {
  transcribe::BatchTranscript transcript;
  std::uint64_t live_utterances = 0;
  std::uint64_t batch_spans = 0;
  std::uint64_t batch_audio_ms = 0;
};

// Consumes the manifest beside the recording; nothing means: transcribe it all.
std::optional<LiveReusePlan> plan_live_reuse(const std::filesystem::path& audio,
                                             transcribe::transcription_coordinator::ContentType content,
                                             const config::Config& config, const transcribe::DecodeHints& hints);

std::string merge_live_and_batch(const std::vector<live::live_transcript::CoverageUtterance>& utterances,
                                 const std::vector<GapTranscript>& gaps);
std::vector<live::live_transcript::CoverageSpan> pad_gaps(std::vector<live::live_transcript::CoverageSpan> gaps,
                                                          std::uint64_t audio_ms);

}  // namespace orvane::live_transcriber::live_reuse
