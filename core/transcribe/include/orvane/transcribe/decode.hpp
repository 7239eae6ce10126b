// Any input (a WAV file, a compressed file, or sealed private audio behind a
// capability path) to one list of 16 kHz mono float samples, inside the decode
// budget: 1800 s, at most 384 kHz and 32 channels in, at most four hours out.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/storage/audio_budget.hpp"
#include "orvane/transcribe/decode_worker_error.hpp"

namespace orvane::storage::sealed_audio {
class SealedAudioReader;
}

namespace orvane::transcribe {

// The lower-cased extension (or hint) that picks the decoder; empty for ".wav",
// "..", names without a dot and non-UTF-8 extensions.
std::string format_key(const std::filesystem::path& path, const std::optional<std::string>& format_hint);

std::expected<std::vector<float>, TranscribeError> decode_audio_16k_mono(const std::filesystem::path& path,
                                                                         const std::optional<std::string>& format_hint,
                                                                         bool worker_fallback);

// Raw 16-bit little-endian PCM to its end; the reader is consumed.
std::expected<std::vector<float>, TranscribeError> read_private_s16le_pcm(storage::sealed_audio::SealedAudioReader reader,
                                                                          storage::audio_budget::Deadline deadline);

// Decoded PCM left earlier under a capability, read again and normalised; a Reopen or
// Read error whose text is a sentence for the caller's log.
std::expected<std::vector<float>, audio_decode_worker::DecodeWorkerError> reopen_decoded_private_audio(
    const std::filesystem::path& capability);
// The same operation under the name speaker identification calls it by.
inline std::expected<std::vector<float>, audio_decode_worker::DecodeWorkerError> read_private_pcm(
    const std::filesystem::path& capability) {
  return reopen_decoded_private_audio(capability);
}

}  // namespace orvane::transcribe
