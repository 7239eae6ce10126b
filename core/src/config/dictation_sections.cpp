#include "orvane/config/dictation_sections.hpp"

namespace orvane::config {

using schema::field;

const schema::Record<DictationConfig>& DictationConfig::toml_schema() {
  using R = DictationConfig;
  static const schema::Record<R> record{"DictationConfig", {
  }};
  return record;
}

const schema::Record<PaletteConfig>& PaletteConfig::toml_schema() {
  using R = PaletteConfig;
  static const schema::Record<R> record{"PaletteConfig", {
      field("shortcut_enabled", &R::shortcut_enabled),
      field("shortcut", &R::shortcut),
  }};
  return record;
}

}  // namespace orvane::config
