// What stands between a recording and a diarization engine: conversion to 16 kHz mono
// PCM held as private in-memory audio (ffmpeg when it runs), and the bounded WAV
// decode that is the ONNX engine's only way in.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "orvane/speakers/diarize_deadline.hpp"
#include "orvane/speakers/wiped_buffer.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"

namespace orvane::speakers::diarize {

inline constexpr std::uint64_t prepared_pcm_budget = 230'400'000;  // 7,200 s of 16 kHz mono 16-bit
inline constexpr std::uint64_t wav_duration_budget_secs = 7'200;
inline constexpr std::uint64_t resampled_sample_budget = 115'200'000;

// The path an engine reads: the recording's own, or a private WAV made here that
// lives as long as this value.
struct PreparedInput {
  std::filesystem::path path;
  std::optional<storage::PrivateAudio> wav;
};

std::expected<PreparedInput, std::string> prepare_diarization_input(const std::filesystem::path& audio,
                                                                    const DiarizationDeadline& deadline);

struct DecodedAudio {
  WipedBuffer<float> samples;
  std::uint32_t sample_rate = 16'000;
};

// A WAV file or a private WAV capability as 16 kHz mono floats, within the budgets.
std::expected<DecodedAudio, std::string> decode_bounded_wav(const std::filesystem::path& path,
                                                            const DiarizationDeadline& deadline);

// Whether the file name's extension is "wav" in any letter case.
bool has_wav_extension(const std::filesystem::path& path);

}  // namespace orvane::speakers::diarize
