// Voiceprints from audio of one person speaking (enrolment clips, passive learning),
// checked for level, noise, clipping and agreement between windows, and matching a
// meeting speaker against the active profiles of the same embedding model.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/config/transcription_sections.hpp"
#include "orvane/speakers/voice_store.hpp"

namespace orvane::speakers::voice {

struct ClipQuality {
  double speech_seconds = 0.0;
  float snr_db = 0.0f;
  float clipping = 0.0f;
  float peak = 0.0f;
};

struct SoloEmbedding {
  std::vector<float> embedding;
  std::string model_id;
  std::size_t dimension = 0;
  double speech_seconds = 0.0;
  float snr_db = 0.0f;
  float clipping = 0.0f;
  std::uint32_t window_count = 0;
  float window_consistency = 0.0f;

  // {"snr":…,"clipping":…,"window_consistency":…}, stored with the sample.
  std::string quality_json() const;
};

struct VoiceProfileMatch {
  std::string model_id;
  std::string reason;
  std::optional<std::string> winner_slug;
  std::optional<std::string> winner_name;
  std::optional<float> best_similarity;
  std::optional<float> runner_up_similarity;
  std::optional<float> margin;
  float threshold = 0.0f;
  bool accepted = false;
};

ClipQuality clip_quality(std::span<const float> samples);
VoiceResult<SoloEmbedding> embed_solo_samples(std::span<const float> samples, const config::DiarizationConfig& config);
VoiceResult<SoloEmbedding> embed_solo_clip(const std::filesystem::path& wav, const config::DiarizationConfig& config);
// The clip's quality when something was heard in it; a clip of silence (no moment above
// what a microphone picks up) is rejected as too quiet, as embed_solo_clip rejects it.
VoiceResult<ClipQuality> audible_clip(const std::filesystem::path& wav);
VoiceProfileMatch match_active_profiles(std::span<const float> query, std::string_view model_id,
                                        std::span<const ActiveVoiceProfile> profiles, float threshold);

}  // namespace orvane::speakers::voice
