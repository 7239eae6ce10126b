// Application settings: [search], [daily_notes], [watch], [assistant], [screen_context],
// [desktop_context], [mobile_capture], [knowledge], [global_hotkey] and [ui].
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/config/paths.hpp"
#include "orvane/config/schema.hpp"

namespace orvane::config {

struct SearchConfig {
  std::string engine = "builtin";
  std::optional<std::string> qmd_collection;

  bool operator==(const SearchConfig&) const = default;
  static const schema::Record<SearchConfig>& toml_schema();
};

struct DailyNotesConfig {
  bool enabled = false;
  std::filesystem::path path = home_dir() / "meetings" / "daily";

  bool operator==(const DailyNotesConfig&) const = default;
  static const schema::Record<DailyNotesConfig>& toml_schema();
};

// Folders watched for audio files to import.
struct WatchConfig {
  std::vector<std::filesystem::path> paths = {data_dir() / "inbox"};
  std::vector<std::string> extensions = {"m4a", "wav", "mp3", "ogg", "webm"};
  std::string type = "memo";
  bool diarize = false;
  bool delete_source = false;
  std::uint64_t settle_delay_ms = 2000;
  std::uint64_t dictation_threshold_secs = 120;

  bool operator==(const WatchConfig&) const = default;
  static const schema::Record<WatchConfig>& toml_schema();
};

struct AssistantConfig {
  std::string agent = "claude";
  std::vector<std::string> agent_args;

  bool operator==(const AssistantConfig&) const = default;
  static const schema::Record<AssistantConfig>& toml_schema();
};

struct ScreenContextConfig {
  bool enabled = false;
  std::uint64_t interval_secs = 30;
  bool keep_after_summary = false;

  bool operator==(const ScreenContextConfig&) const = default;
  static const schema::Record<ScreenContextConfig>& toml_schema();
};

struct DesktopContextConfig {
  bool enabled = false;
  bool capture_window_titles = true;
  bool capture_browser_context = false;
  std::vector<std::string> allowed_apps;
  std::vector<std::string> denied_apps;

  bool operator==(const DesktopContextConfig&) const = default;
  static const schema::Record<DesktopContextConfig>& toml_schema();
};

struct MobileCaptureConfig {
  bool enabled = false;
  std::optional<std::filesystem::path> inbox;

  bool operator==(const MobileCaptureConfig&) const = default;
  static const schema::Record<MobileCaptureConfig>& toml_schema();
};

struct KnowledgeConfig {
  bool enabled = false;
  std::filesystem::path path;
  std::string adapter = "wiki";
  std::string engine = "none";
  std::string agent_command = "claude";
  std::string log_file = "log.md";
  std::string index_file = "index.md";
  std::string min_confidence = "strong";

  bool operator==(const KnowledgeConfig&) const = default;
  static const schema::Record<KnowledgeConfig>& toml_schema();
};

// Same keys and saved form as [palette]; only the defaults differ.
struct GlobalHotkeyConfig {
  bool shortcut_enabled = false;
  std::string shortcut = "CmdOrCtrl+Shift+M";

  bool operator==(const GlobalHotkeyConfig&) const = default;
  static const schema::Record<GlobalHotkeyConfig>& toml_schema();
};

struct UiConfig {
  std::string language = "auto";
  std::string dictation_hud_anchor = "top_center";
  bool recording_pill = true;
  std::optional<std::array<double, 2>> recording_pill_position;  // x, y
  bool new_note_records = true;
  bool libreta_pinned = false;
  std::optional<std::array<double, 2>> libreta_size;
  std::optional<std::array<double, 2>> libreta_finished_size;

  bool operator==(const UiConfig&) const = default;
  static const schema::Record<UiConfig>& toml_schema();
};

}  // namespace orvane::config
