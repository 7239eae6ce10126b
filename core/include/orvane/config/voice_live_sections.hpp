// Voice assistant settings: [voice_live].
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/config/paths.hpp"
#include "orvane/config/schema.hpp"

namespace orvane::config {

struct VoiceLiveConfig {
  bool operator==(const VoiceLiveConfig&) const = default;
  static const schema::Record<VoiceLiveConfig>& toml_schema();
};

}  // namespace orvane::config
