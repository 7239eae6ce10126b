#include "orvane/config/live_sections.hpp"

namespace orvane::config {

using schema::field;

const schema::Record<LiveTranscriptConfig>& LiveTranscriptConfig::toml_schema() {
  using R = LiveTranscriptConfig;
  static const schema::Record<R> record{"LiveTranscriptConfig", {
      field("backend", &R::backend),
      field("model", &R::model),
      field("recording_sidecar", &R::recording_sidecar),
      field("recording_sidecar_default_migrated", &R::recording_sidecar_default_migrated),
  }};
  return record;
}

const schema::Record<AutomationsConfig>& AutomationsConfig::toml_schema() {
  using R = AutomationsConfig;
  static const schema::Record<R> record{"AutomationsConfig", {
  }};
  return record;
}

}  // namespace orvane::config
