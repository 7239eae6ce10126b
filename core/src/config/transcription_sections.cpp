#include "orvane/config/transcription_sections.hpp"

namespace orvane::config {

using schema::field;

const schema::Record<TranscriptionConfig>& TranscriptionConfig::toml_schema() {
  using R = TranscriptionConfig;
  static const schema::Record<R> record{"TranscriptionConfig", {
      field("engine", &R::engine),
      field("model", &R::model),
      field("model_path", &R::model_path),
      field("compressed_decode_fallback", &R::compressed_decode_fallback),
      field("auto_languages", &R::auto_languages),
      field("auto_languages_default_migrated", &R::auto_languages_default_migrated),
  }};
  return record;
}

const schema::Record<DiarizationConfig>& DiarizationConfig::toml_schema() {
  using R = DiarizationConfig;
  static const schema::Record<R> record{"DiarizationConfig", {
  }};
  return record;
}

const schema::Record<VoiceConfig>& VoiceConfig::toml_schema() {
  using R = VoiceConfig;
  static const schema::Record<R> record{"VoiceConfig", {
  }};
  return record;
}

}  // namespace orvane::config
