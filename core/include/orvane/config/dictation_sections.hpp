// Dictation settings: [dictation] with its sub-tables, and [palette].
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/config/paths.hpp"
#include "orvane/config/schema.hpp"

namespace orvane::config {

struct DictationConfig {
  bool operator==(const DictationConfig&) const = default;
  static const schema::Record<DictationConfig>& toml_schema();
};

struct PaletteConfig {
  bool shortcut_enabled = true;
  std::string shortcut = "CmdOrCtrl+Shift+K";

  bool operator==(const PaletteConfig&) const = default;
  static const schema::Record<PaletteConfig>& toml_schema();
};

}  // namespace orvane::config
