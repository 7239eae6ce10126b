#include "orvane/config/transcription_sections.hpp"

#include <fmt/core.h>

#include "auto_on_off.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::config {

using schema::field;

namespace {

// `parakeet_sidecar_enabled`: auto leaves the key out, on is the boolean true and off
// the word "off", since a boolean false would read back as auto.
struct ParakeetSidecarCodec {
  static schema::Read<std::optional<bool>> read(const toml::node& n) {
    auto setting = parse_auto_on_off(n);
    if (!setting) return std::unexpected(std::move(setting.error()));
    if (*setting == AutoOnOff::Auto) return std::nullopt;
    return *setting == AutoOnOff::On;
  }
  static schema::Written write(const std::optional<bool>& v, std::string_view key, schema::OutTable& out) {
    if (!v) return {};
    out.value(key, *v ? "true" : schema::quote("off"));
    return {};
  }
};

schema::Field<TranscriptionConfig> parakeet_sidecar_field() {
  return field<ParakeetSidecarCodec>("parakeet_sidecar_enabled", &TranscriptionConfig::parakeet_sidecar_enabled);
}

}  // namespace

schema::Read<AutoOnOff> parse_auto_on_off(const toml::node& value) {
  if (const auto* b = value.as_boolean()) return b->get() ? AutoOnOff::On : AutoOnOff::Auto;
  const auto* s = value.as_string();
  if (s == nullptr)
    return std::unexpected(schema::error_at(value, "data did not match any variant of untagged enum Raw"));
  std::string word = base::text::ascii_lower(base::text::trim_white_space(s->get()));
  if (word.empty() || word == "auto") return AutoOnOff::Auto;
  if (word == "on" || word == "true") return AutoOnOff::On;
  if (word == "off" || word == "false") return AutoOnOff::Off;
  return std::unexpected(
      schema::error_at(value, fmt::format("unknown parakeet_sidecar_enabled '{}'. Valid: auto, on, off", word)));
}

const schema::Record<TranscriptionConfig>& TranscriptionConfig::toml_schema() {
  using R = TranscriptionConfig;
  static const schema::Record<R> record{
      "TranscriptionConfig",
      {
          field("engine", &R::engine),
          field("model", &R::model),
          field("model_path", &R::model_path),
          schema::usize_field("min_words", &R::min_words),
          field("language", &R::language),
          field("vad_model", &R::vad_model),
          field("vad_engine", &R::vad_engine),
          // Kept in memory for this run only.
          schema::read_only(field("noise_reduction", &R::noise_reduction)),
          field("compressed_decode_fallback", &R::compressed_decode_fallback),
          schema::command_field("parakeet_binary", &R::parakeet_binary),
          field("parakeet_model", &R::parakeet_model),
          field<schema::PathTextCodec>("sherpa_model_dir", &R::sherpa_model_dir),
          schema::usize_field("parakeet_boost_limit", &R::parakeet_boost_limit),
          field("parakeet_boost_score", &R::parakeet_boost_score),
          field("parakeet_fp16", &R::parakeet_fp16),
          parakeet_sidecar_field(),
          field("parakeet_fp16_blacklist_reset", &R::parakeet_fp16_blacklist_reset),
          field("parakeet_vocab", &R::parakeet_vocab),
          field("partial_max_secs", &R::partial_max_secs),
          field("name_correction", &R::name_correction),
          field("apple_speech_shadow", &R::apple_speech_shadow),
          field("auto_languages", &R::auto_languages),
          field("auto_languages_default_migrated", &R::auto_languages_default_migrated),
      }};
  return record;
}

const schema::Record<DiarizationConfig>& DiarizationConfig::toml_schema() {
  using R = DiarizationConfig;
  static const schema::Record<R> record{
      "DiarizationConfig",
      {
          field("engine", &R::engine),
          field("model_path", &R::model_path),
          field("model", &R::model),
          field("threshold", &R::threshold),
          field("embedding_model", &R::embedding_model),
          field("stem_correlation_threshold", &R::stem_correlation_threshold),
      }};
  return record;
}

const schema::Record<VoiceConfig>& VoiceConfig::toml_schema() {
  using R = VoiceConfig;
  static const schema::Record<R> record{
      "VoiceConfig",
      {
          field("enabled", &R::enabled),
          field("match_threshold", &R::match_threshold),
          field("store_meeting_embeddings", &R::store_meeting_embeddings),
          field("passive_candidate_capture", &R::passive_candidate_capture),
          field("candidate_retention_days", &R::candidate_retention_days),
          field("restricted_meetings_eligible", &R::restricted_meetings_eligible),
          field("retain_non_self_embeddings", &R::retain_non_self_embeddings),
          field("passive_enrollment", &R::passive_enrollment),
      }};
  return record;
}

}  // namespace orvane::config
