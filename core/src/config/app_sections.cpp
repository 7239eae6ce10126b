#include "orvane/config/app_sections.hpp"

namespace orvane::config {

using schema::field;

const schema::Record<SearchConfig>& SearchConfig::toml_schema() {
  using R = SearchConfig;
  static const schema::Record<R> record{"SearchConfig", {
  }};
  return record;
}

const schema::Record<DailyNotesConfig>& DailyNotesConfig::toml_schema() {
  using R = DailyNotesConfig;
  static const schema::Record<R> record{"DailyNotesConfig", {
      field("enabled", &R::enabled),
      field("path", &R::path),
  }};
  return record;
}

const schema::Record<WatchConfig>& WatchConfig::toml_schema() {
  using R = WatchConfig;
  static const schema::Record<R> record{"WatchConfig", {
  }};
  return record;
}

const schema::Record<AssistantConfig>& AssistantConfig::toml_schema() {
  using R = AssistantConfig;
  static const schema::Record<R> record{"AssistantConfig", {
  }};
  return record;
}

const schema::Record<ScreenContextConfig>& ScreenContextConfig::toml_schema() {
  using R = ScreenContextConfig;
  static const schema::Record<R> record{"ScreenContextConfig", {
  }};
  return record;
}

const schema::Record<DesktopContextConfig>& DesktopContextConfig::toml_schema() {
  using R = DesktopContextConfig;
  static const schema::Record<R> record{"DesktopContextConfig", {
  }};
  return record;
}

const schema::Record<MobileCaptureConfig>& MobileCaptureConfig::toml_schema() {
  using R = MobileCaptureConfig;
  static const schema::Record<R> record{"MobileCaptureConfig", {
  }};
  return record;
}

const schema::Record<KnowledgeConfig>& KnowledgeConfig::toml_schema() {
  using R = KnowledgeConfig;
  static const schema::Record<R> record{"KnowledgeConfig", {
  }};
  return record;
}

const schema::Record<GlobalHotkeyConfig>& GlobalHotkeyConfig::toml_schema() {
  using R = GlobalHotkeyConfig;
  static const schema::Record<R> record{"GlobalHotkeyConfig", {
  }};
  return record;
}

const schema::Record<UiConfig>& UiConfig::toml_schema() {
  using R = UiConfig;
  static const schema::Record<R> record{"UiConfig", {
  }};
  return record;
}

}  // namespace orvane::config
