// Runs one named diarization engine on one recording, on the diarization worker
// thread, under its deadline: the built-in ONNX engine ("onnx") or the user's Python
// with pyannote.audio ("pyannote").
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "orvane/config/transcription_sections.hpp"
#include "orvane/speakers/diarize_deadline.hpp"
#include "orvane/speakers/diarize_error.hpp"
#include "orvane/speakers/diarize_records.hpp"

namespace orvane::speakers::diarize {

DiarizeResult<DiarizationResult> run_diarization_engine(const std::filesystem::path& audio,
                                                        const config::DiarizationConfig& config,
                                                        const std::string& engine, const DiarizationDeadline& deadline);

}  // namespace orvane::speakers::diarize
