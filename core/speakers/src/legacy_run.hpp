// The built-in ONNX diarization engine: segmentation, one retry on quiet audio,
// embeddings and clustering, under the run's deadline and model-run watchdog.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "orvane/config/transcription_sections.hpp"
#include "orvane/speakers/diarize_deadline.hpp"
#include "orvane/speakers/diarize_records.hpp"

namespace orvane::speakers::diarize::legacy {

std::expected<DiarizationResult, std::string> run(const std::filesystem::path& audio,
                                                  const config::DiarizationConfig& config,
                                                  const DiarizationDeadline& deadline);

}  // namespace orvane::speakers::diarize::legacy
