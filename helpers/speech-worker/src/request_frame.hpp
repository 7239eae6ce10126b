// A speech request frame as the worker accepts it: "OASPCM1\0", the metadata length,
// the metadata (a PrivateAudioRequest) and the samples. The whole frame is checked
// before anything reaches the recognizer; a self-test frame is answered with its
// receipt, any other goes through the bridge and its response comes back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvane::speech_worker {

// The bridge's two calls, so that tests can stand in for it.
struct Bridge {
  std::uint8_t* (*transcribe)(const float* samples, std::ptrdiff_t count, const char* mode, const char* locale,
                              std::int32_t ensure_assets, std::ptrdiff_t* out_length);
  void (*free_response)(std::uint8_t* response, std::ptrdiff_t length);
};

// orvane_apple_speech_transcribe_pcm and orvane_apple_speech_free_response.
const Bridge& native_bridge();

// The receipt or the bridge's bytes, or the rejection's sentence.
std::expected<std::string, std::string> process_request_frame(std::string_view frame,
                                                              const Bridge& bridge = native_bridge());

}  // namespace orvane::speech_worker
