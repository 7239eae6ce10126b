// Transcription settings: [transcription], [diarization] and [voice], with the
// enumerated forms their keys hold.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/config/schema.hpp"

namespace orvane::config {

enum class NameCorrectionMode : std::uint8_t { Off, Conservative };

// A setting that the user may force on or off or leave to the program.
enum class AutoOnOff : std::uint8_t { Off, On, Auto };

template <>
struct schema::EnumForms<NameCorrectionMode> {
  static constexpr std::array<std::string_view, 2> forms = {"off", "conservative"};
};

struct TranscriptionConfig {
  std::string engine = "auto";
  std::string model = "small";
  std::filesystem::path model_path = base::data_dir() / base::data_files::models;
  std::uint64_t min_words = 3;
  // Absent: no fixed language.
  std::optional<std::string> language;
  std::string vad_model = "silero-v6.2.0";
  std::string vad_engine = "whisper-silero";
  // Read from the file but never written back.
  bool noise_reduction = false;
  bool compressed_decode_fallback = true;
  std::string parakeet_binary = "parakeet";
  std::string parakeet_model = "tdt-600m";
  std::string sherpa_model_dir;
  std::uint64_t parakeet_boost_limit = 0;
  float parakeet_boost_score = 2.0f;
  bool parakeet_fp16 = false;
  // Auto/on/off held as absent/true/false (see `parse_auto_on_off`).
  std::optional<bool> parakeet_sidecar_enabled;
  bool parakeet_fp16_blacklist_reset = false;
  std::string parakeet_vocab = "tdt-600m.tokenizer.vocab";
  std::uint32_t partial_max_secs = 30;
  NameCorrectionMode name_correction = NameCorrectionMode::Off;
  bool apple_speech_shadow = false;
  std::vector<std::string> auto_languages;
  // Marker of the one-time start-up migration of `auto_languages`.
  bool auto_languages_default_migrated = true;

  bool operator==(const TranscriptionConfig&) const = default;
  static const schema::Record<TranscriptionConfig>& toml_schema();
};

struct DiarizationConfig {
  std::string engine = "auto";
  std::filesystem::path model_path = base::data_dir() / base::data_files::diarization_models;
  std::string model = "legacy";
  float threshold = 0.4f;
  std::string embedding_model = "cam++";
  float stem_correlation_threshold = 0.85f;

  bool operator==(const DiarizationConfig&) const = default;
  static const schema::Record<DiarizationConfig>& toml_schema();
};

// Voice profiles: matching and which embeddings are kept.
struct VoiceConfig {
  bool enabled = true;
  float match_threshold = 0.65f;
  bool store_meeting_embeddings = true;
  bool passive_candidate_capture = false;
  std::uint32_t candidate_retention_days = 30;
  bool restricted_meetings_eligible = false;
  bool retain_non_self_embeddings = false;
  bool passive_enrollment = false;

  bool operator==(const VoiceConfig&) const = default;
  static const schema::Record<VoiceConfig>& toml_schema();
};

}  // namespace orvane::config
