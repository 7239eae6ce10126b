// Long meetings in chunks: the recording is decoded once, cut at pauses into chunks
// of at most 45 s by a frame-energy detector, each chunk transcribed, its stamps moved
// to recording time, and the joined transcript cleaned once as a whole.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/transcribe/batch.hpp"
#include "orvane/transcribe/decode_hints.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::transcribe {

// Half-open sample ranges, in order, not overlapping.
using Chunk = std::pair<std::size_t, std::size_t>;
std::vector<Chunk> detect_chunks(std::span<const float> samples);

// A chunk transcript's lines moved by `offset_secs`; unstamped lines are dropped.
std::vector<std::string> retime_transcript(std::string_view text, double offset_secs);

std::expected<BatchTranscript, TranscribeError> transcribe_meeting_chunked(const std::filesystem::path& audio,
                                                                           const config::Config& config,
                                                                           const DecodeHints& hints);

}  // namespace orvane::transcribe
