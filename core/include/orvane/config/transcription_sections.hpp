// Transcription settings: [transcription], [diarization] and [voice].
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/config/paths.hpp"
#include "orvane/config/schema.hpp"

namespace orvane::config {

struct TranscriptionConfig {
  std::string engine = "auto";
  std::string model = "small";
  std::filesystem::path model_path = data_dir() / "models";
  bool compressed_decode_fallback = true;
  std::vector<std::string> auto_languages = {};
  bool auto_languages_default_migrated = true;

  bool operator==(const TranscriptionConfig&) const = default;
  static const schema::Record<TranscriptionConfig>& toml_schema();
};

struct DiarizationConfig {
  bool operator==(const DiarizationConfig&) const = default;
  static const schema::Record<DiarizationConfig>& toml_schema();
};

struct VoiceConfig {
  bool operator==(const VoiceConfig&) const = default;
  static const schema::Record<VoiceConfig>& toml_schema();
};

}  // namespace orvane::config
