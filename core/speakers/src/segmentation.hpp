// Runs a segmentation model over 10-second windows of 16 kHz mono samples in [-1, 1]:
// speech regions (legacy model) or local speaker tracks (community-1). One session per
// call; every window runs with the watchdog's run options.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/diarize_regions.hpp"

namespace orvane::speakers::diarize {

std::expected<std::vector<SpeechRegion>, std::string> segment_speech(std::span<const float> samples,
                                                                     std::uint32_t sample_rate,
                                                                     const std::filesystem::path& model_file,
                                                                     const SegmentationModelSpec& spec,
                                                                     const Ort::RunOptions& options);

std::expected<std::vector<LocalSpeakerTrack>, std::string> segment_speaker_tracks(
    std::span<const float> samples, std::uint32_t sample_rate, const std::filesystem::path& model_file,
    const SegmentationModelSpec& spec, const Ort::RunOptions& options);

}  // namespace orvane::speakers::diarize
