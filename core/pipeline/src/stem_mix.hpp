// A native call's two stems mixed into one mono 16 kHz track with ffmpeg, kept only as
// sealed private audio: the movie's dual audio track does not transcribe correctly.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/storage/sealed_audio/authorized_audio.hpp"

namespace orvane::pipeline {

inline constexpr std::uint64_t stem_mix_output_budget = 460'800'000;  // four hours of 16 kHz mono 16-bit
inline constexpr std::int64_t stem_mix_wall_clock_secs = 1'800;

// ffmpeg's arguments: the system stem is input 0, the voice stem input 1; each input is
// read as a plain file only; raw s16le PCM goes to stdout.
std::vector<std::string> stem_mix_arguments(const std::filesystem::path& voice, const std::filesystem::path& system);

// The last line of ffmpeg's stderr without its line ending, or "(no stderr)".
std::string last_stderr_line(std::string_view stderr_bytes);

// The mix as an authorized WAV capability. Every failure is the native-call
// transcription error; none leaves a capability or a file behind.
std::expected<storage::AuthorizedAudio, OrvaneError> mix_stems_with_ffmpeg(const std::filesystem::path& voice,
                                                                 const std::filesystem::path& system,
                                                                 const std::filesystem::path& capture);

}  // namespace orvane::pipeline
