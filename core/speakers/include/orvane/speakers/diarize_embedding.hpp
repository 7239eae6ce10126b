// Speaker vectors and how they are grouped into speakers: normalisation, similarity,
// the 16-bit copy every embedding starts from, the legacy online clustering with its
// merge pass, and the constrained clustering of community-1 local speakers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/config/transcription_sections.hpp"
#include "orvane/speakers/diarize_deadline.hpp"
#include "orvane/speakers/diarize_error.hpp"
#include "orvane/speakers/diarize_records.hpp"
#include "orvane/speakers/diarize_regions.hpp"
#include "orvane/speakers/wiped_buffer.hpp"

namespace orvane::speakers::diarize {

inline constexpr std::size_t max_speaker_templates = 64;

// A vector of norm 0 (or an empty one) comes back unchanged.
std::vector<float> l2_normalized(std::vector<float> v);
// 0 when the lengths differ, a vector is empty, or either has no energy.
float cosine_similarity(std::span<const float> a, std::span<const float> b);
// clamp(x, −1, 1) × 32767, truncated toward zero.
inline std::int16_t int16_sample(float x) {
  // Within ±32767 the conversion to an integer truncates as std::trunc does, and it is
  // one vector instruction where std::trunc is a call per sample.
  return static_cast<std::int16_t>(static_cast<std::int32_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
}
WipedBuffer<std::int16_t> to_int16(std::span<const float> samples);

struct RegionEmbedding {
  std::vector<float> embedding;  // L2-normalised
  double seconds = 0.0;
};

// The speakers of a run: everything a result carries besides its flags.
struct SpeakerAssignment {
  std::vector<SpeakerSegment> segments;
  std::map<std::string, std::vector<float>> speaker_embeddings;
  std::map<std::string, std::vector<SpeechEmbedding>> speaker_speech;
  std::uint64_t num_speakers = 0;
};

// Names merged regions from their embeddings (none for a region too short to embed):
// online templates, a merge pass, SPEAKER_1 onwards in order of appearance.
DiarizeResult<SpeakerAssignment> cluster_regions(std::span<const SpeechRegion> regions,
                                                 std::span<const std::optional<RegionEmbedding>> embeddings,
                                                 std::uint32_t sample_rate, float threshold);

struct ClusterObservation {
  std::vector<float> embedding;
  std::size_t chunk = 0;  // the window it comes from
  double weight = 0.0;    // seconds of speech behind it
};

struct ClusterAssignment {
  std::vector<std::size_t> representative;  // per observation
  std::vector<std::vector<float>> templates;  // per observation; meaningful for representatives
  std::size_t largest_queue = 0;              // most candidate pairs held at once
};

inline constexpr std::size_t observation_budget = 2'160;
inline constexpr std::size_t pair_budget = observation_budget * observation_budget;

// Agglomerative clustering that never joins two local speakers of one window. At most
// 2,160 observations and 4,665,600 queued pairs; cancellation and the deadline are
// checked before each row of pairs and before each merge.
DiarizeResult<ClusterAssignment> cluster_observations(std::span<const ClusterObservation> observations,
                                                      std::size_t max_templates, const DiarizationDeadline& deadline,
                                                      float threshold);

// Voice enrolment: one embedding per 16 kHz clip, as the model gives it (not
// normalised); the first failure ends the call.
DiarizeResult<std::vector<std::vector<float>>> extract_speaker_embeddings(
    std::span<const std::vector<std::int16_t>> clips, const config::DiarizationConfig& config);

}  // namespace orvane::speakers::diarize
