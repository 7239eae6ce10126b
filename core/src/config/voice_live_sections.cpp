#include "orvane/config/voice_live_sections.hpp"

namespace orvane::config {

using schema::field;

const schema::Record<VoiceLiveConfig>& VoiceLiveConfig::toml_schema() {
  using R = VoiceLiveConfig;
  static const schema::Record<R> record{"VoiceLiveConfig", {
  }};
  return record;
}

}  // namespace orvane::config
