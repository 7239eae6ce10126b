// Embedding-model sessions and the two speaker assignments that run them: legacy
// regions and community-1 tracks.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "orvane/speakers/diarize_embedding.hpp"
#include "orvane/speakers/diarize_models.hpp"

namespace orvane::speakers::diarize {

struct EmbeddingSession {
  Ort::Session session;
  EmbeddingModelSpec spec;
};

std::expected<void, std::string> check_embedding_model_io(const Ort::Session& session, const EmbeddingModelSpec& spec);
std::expected<EmbeddingSession, std::string> open_embedding_session(const std::filesystem::path& model_file,
                                                                     const EmbeddingModelSpec& spec);

std::expected<std::vector<float>, std::string> embed_samples(EmbeddingSession& session,
                                                             std::span<const std::int16_t> samples16,
                                                             const Ort::RunOptions& options);
// Float samples embedded as their 16-bit copies (`to_int16`) would be, without the copy.
std::expected<std::vector<float>, std::string> embed_float_samples(EmbeddingSession& session,
                                                                   std::span<const float> samples,
                                                                   const Ort::RunOptions& options);

std::expected<SpeakerAssignment, std::string> assign_speakers(std::span<const SpeechRegion> regions,
                                                              std::span<const float> samples,
                                                              std::uint32_t sample_rate, EmbeddingSession& session,
                                                              float threshold, const Ort::RunOptions& options,
                                                              const DiarizationDeadline& deadline);

std::expected<SpeakerAssignment, std::string> assign_track_speakers(std::span<const LocalSpeakerTrack> tracks,
                                                                    std::span<const float> samples,
                                                                    std::uint32_t sample_rate,
                                                                    EmbeddingSession& session, float threshold,
                                                                    const Ort::RunOptions& options,
                                                                    const DiarizationDeadline& deadline);

}  // namespace orvane::speakers::diarize
