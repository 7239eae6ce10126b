// Application settings: [search], [daily_notes], [watch], [assistant], [screen_context],
// [desktop_context], [mobile_capture], [knowledge], [global_hotkey] and [ui].
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/config/paths.hpp"
#include "orvane/config/schema.hpp"

namespace orvane::config {

struct SearchConfig {
  bool operator==(const SearchConfig&) const = default;
  static const schema::Record<SearchConfig>& toml_schema();
};

struct DailyNotesConfig {
  bool enabled = false;
  std::filesystem::path path = home_dir() / "meetings" / "daily";

  bool operator==(const DailyNotesConfig&) const = default;
  static const schema::Record<DailyNotesConfig>& toml_schema();
};

struct WatchConfig {
  bool operator==(const WatchConfig&) const = default;
  static const schema::Record<WatchConfig>& toml_schema();
};

struct AssistantConfig {
  bool operator==(const AssistantConfig&) const = default;
  static const schema::Record<AssistantConfig>& toml_schema();
};

struct ScreenContextConfig {
  bool operator==(const ScreenContextConfig&) const = default;
  static const schema::Record<ScreenContextConfig>& toml_schema();
};

struct DesktopContextConfig {
  bool operator==(const DesktopContextConfig&) const = default;
  static const schema::Record<DesktopContextConfig>& toml_schema();
};

struct MobileCaptureConfig {
  bool operator==(const MobileCaptureConfig&) const = default;
  static const schema::Record<MobileCaptureConfig>& toml_schema();
};

struct KnowledgeConfig {
  bool operator==(const KnowledgeConfig&) const = default;
  static const schema::Record<KnowledgeConfig>& toml_schema();
};

struct GlobalHotkeyConfig {
  bool operator==(const GlobalHotkeyConfig&) const = default;
  static const schema::Record<GlobalHotkeyConfig>& toml_schema();
};

struct UiConfig {
  bool operator==(const UiConfig&) const = default;
  static const schema::Record<UiConfig>& toml_schema();
};

}  // namespace orvane::config
