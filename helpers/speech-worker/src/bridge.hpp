// The speech bridge: the two C-callable functions the request frame's processing calls.
// The entry checks its arguments, probes for the platform's speech types, runs the
// transcription on a task of its own while the caller waits, and returns one compact
// JSON document in a buffer of the C allocator that the caller hands back. On Linux
// the probe finds nothing, so every accepted request gets the unsupportedRuntime
// error document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "orvane/platform/speech_platform.hpp"
#include "transcription_run.hpp"

extern "C" {
std::uint8_t* orvane_apple_speech_transcribe_pcm(const float* samples, std::ptrdiff_t count, const char* mode,
                                                 const char* locale, std::int32_t ensure_assets,
                                                 std::ptrdiff_t* out_length);
void orvane_apple_speech_free_response(std::uint8_t* response, std::ptrdiff_t length);
}

namespace orvane::speech_worker {

// The entry against a given platform; the C entry uses the system's.
std::uint8_t* transcribe_pcm_with(platform::speech::SpeechPlatform& platform, const float* samples,
                                  std::ptrdiff_t count, const char* mode, const char* locale,
                                  std::int32_t ensure_assets, std::ptrdiff_t* out_length);

// The error document of a failed run: every field from the error column.
AppleSpeechTranscriptionResult error_response(std::string_view mode, std::string_view locale, bool ensure_assets,
                                              std::string os_version, std::string description);

// Compact JSON; the two optional keys are left out when they have no value. None when
// encoding fails.
std::optional<std::string> encode_response(const AppleSpeechTranscriptionResult& result);

}  // namespace orvane::speech_worker
