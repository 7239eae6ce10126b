// Meeting coach settings: [copilot].
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/config/paths.hpp"
#include "orvane/config/schema.hpp"

namespace orvane::config {

struct CopilotConfig {
  bool operator==(const CopilotConfig&) const = default;
  static const schema::Record<CopilotConfig>& toml_schema();
};

}  // namespace orvane::config
