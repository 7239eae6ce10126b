// The metadata of a speech request frame, which the client writes and the speech
// worker reads, and the frame's budgets, shared by both ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"

namespace orvane::transcribe::apple_speech_worker {

enum class AppleSpeechMode { Speech, Dictation };

inline constexpr std::size_t max_utterance_samples = 9'600'000;
inline constexpr std::size_t max_metadata_bytes = 4096;
inline constexpr std::size_t frame_header_bytes = 12;
inline constexpr std::size_t max_frame_bytes = frame_header_bytes + max_metadata_bytes + 4 * max_utterance_samples;
inline constexpr std::size_t chunk_bytes = 61'440;
inline constexpr std::uint64_t max_response_bytes = 4u << 20;
inline constexpr std::string_view frame_magic{"OASPCM1\0", 8};

struct PrivateAudioRequest {
  AppleSpeechMode mode = AppleSpeechMode::Speech;
  std::string locale = "en-US";
  bool ensure_assets = false;
  std::uint64_t sample_count = 0;
  bool transport_acceptance_echo = false;  // the transport self-test: a receipt, not a transcription
  std::uint32_t schema_version = 1;
  std::uint32_t sample_rate_hz = 16000;

  // Every key but "transportAcceptanceEcho" is required; others are skipped.
  static const json::Record<PrivateAudioRequest>& json_record();
};

// Exactly one object, only white space after it; a wrong type, a duplicate key or an
// unknown mode fails.
json::Read<PrivateAudioRequest> read_request_metadata(std::string_view bytes);

}  // namespace orvane::transcribe::apple_speech_worker

namespace orvane::json {
template <>
struct EnumForms<transcribe::apple_speech_worker::AppleSpeechMode> {
  static constexpr std::array<std::string_view, 2> forms = {"speech", "dictation"};
};
}  // namespace orvane::json
