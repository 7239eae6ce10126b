// Naming speaker clusters from enrolled voice profiles, conservatively: a cluster is
// named only when its centroid clears the threshold for exactly one profile and every
// reliable segment agrees, and no two clusters receive the same person.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/pipeline/attribution_records.hpp"
#include "orvane/speakers/diarize_records.hpp"
#include "orvane/speakers/voice_store.hpp"

namespace orvane::pipeline {

struct VoiceProfileMatches {
  std::vector<SpeakerAttribution> attributions;
  std::vector<VoiceMatchDiagnostic> diagnostics;  // one per cluster, in label order
  bool self_profile_enrolled = false;
};

using Centroids = std::map<std::string, std::vector<float>>;
using SegmentEvidence = std::map<std::string, std::vector<speakers::diarize::SpeechEmbedding>>;

// Against the active profiles of the configured embedding model in the voice store.
// Never fails: a store that cannot be read gives the empty outcome.
VoiceProfileMatches match_voice_profiles(const config::Config& config, const Centroids& centroids,
                                         const SegmentEvidence& evidence);

// The same decision against profiles already listed.
VoiceProfileMatches match_clusters(std::span<const speakers::voice::ActiveVoiceProfile> profiles, std::string_view model_id,
                                   float threshold, const config::IdentityConfig& identity, const Centroids& centroids,
                                   const SegmentEvidence& evidence);

}  // namespace orvane::pipeline
