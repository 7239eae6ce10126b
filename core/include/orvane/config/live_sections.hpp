// Live transcript and automation settings: [live_transcript] and [automations].
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/config/paths.hpp"
#include "orvane/config/schema.hpp"

namespace orvane::config {

struct LiveTranscriptConfig {
  std::string backend = "inherit";
  std::string model = "";
  bool recording_sidecar = true;
  bool recording_sidecar_default_migrated = true;

  bool operator==(const LiveTranscriptConfig&) const = default;
  static const schema::Record<LiveTranscriptConfig>& toml_schema();
};

struct AutomationsConfig {
  bool operator==(const AutomationsConfig&) const = default;
  static const schema::Record<AutomationsConfig>& toml_schema();
};

}  // namespace orvane::config
