// Client of the platform speech worker. On Linux there is no platform recogniser and
// no worker to reach: a request passes its budget checks, then is refused with a
// permission-denied "not available on this platform", which callers already handle.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/transcribe/apple_speech_records.hpp"

namespace orvane::apple_speech_worker {

enum class AppleSpeechMode { Speech, Dictation };

inline constexpr std::size_t max_utterance_samples = 9'600'000;
inline constexpr std::size_t max_metadata_bytes = 4096;

std::expected<apple_speech::AppleSpeechTranscriptionResult, IoError> transcribe_pcm(
    std::vector<float> samples, std::optional<std::string_view> locale, AppleSpeechMode mode, bool ensure_assets);

}  // namespace orvane::apple_speech_worker
