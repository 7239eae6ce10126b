// Application settings: [search], [daily_notes], [watch], [assistant], [screen_context],
// [desktop_context], [mobile_capture], [knowledge], [global_hotkey] and [ui], with the
// rules their users apply to the values.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/data_files.hpp"
#include "orvane/base/errors.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/config/schema.hpp"

namespace orvane::config {

struct SearchConfig {
  std::string engine = "builtin";
  std::optional<std::string> qmd_collection;  // kept from versions that searched with QMD

  // Whether the file still holds the QMD search settings of earlier versions, which
  // search no longer uses: `engine` exactly "qmd", or any collection, an empty one too.
  bool holds_legacy_qmd() const;

  bool operator==(const SearchConfig&) const = default;
  static const schema::Record<SearchConfig>& toml_schema();
};

template <>
inline constexpr bool schema::table_or_row<SearchConfig> = true;

struct DailyNotesConfig {
  bool enabled = false;
  std::filesystem::path path = base::home_dir() / "meetings" / "daily";

  bool operator==(const DailyNotesConfig&) const = default;
  static const schema::Record<DailyNotesConfig>& toml_schema();
};

template <>
inline constexpr bool schema::table_or_row<DailyNotesConfig> = true;

// Folders watched for audio files to import.
struct WatchConfig {
  std::vector<std::filesystem::path> paths = {base::data_dir() / base::data_files::inbox};
  std::vector<std::string> extensions = {"m4a", "wav", "mp3", "ogg", "webm"};  // without the dot
  std::string type = "memo";  // exactly "meeting" makes meetings; anything else, memos
  bool diarize = false;
  bool delete_source = false;
  std::uint64_t settle_delay_ms = 2000;
  std::uint64_t dictation_threshold_secs = 120;  // 0: `type` alone decides

  // Whether a dropped file is taken: the text after the last dot of its name equals an
  // entry of `extensions`, ASCII case ignored. A name whose only dot comes first (".wav")
  // has no extension.
  bool accepts(const std::filesystem::path& file) const;
  // Whether a dropped file is processed as a meeting rather than a memo. With a
  // threshold, a known duration decides: whole seconds below it make a memo. Otherwise,
  // and for a duration that could not be probed (none), `type` decides.
  bool is_meeting(std::optional<double> duration_secs) const;

  bool operator==(const WatchConfig&) const = default;
  static const schema::Record<WatchConfig>& toml_schema();
};

template <>
inline constexpr bool schema::table_or_row<WatchConfig> = true;

struct AssistantConfig {
  std::string agent = "claude";
  std::vector<std::string> agent_args;

  bool operator==(const AssistantConfig&) const = default;
  static const schema::Record<AssistantConfig>& toml_schema();
};

template <>
inline constexpr bool schema::table_or_row<AssistantConfig> = true;

struct ScreenContextConfig {
  bool enabled = false;
  std::uint64_t interval_secs = 30;
  bool keep_after_summary = false;

  bool operator==(const ScreenContextConfig&) const = default;
  static const schema::Record<ScreenContextConfig>& toml_schema();
};

template <>
inline constexpr bool schema::table_or_row<ScreenContextConfig> = true;

struct DesktopContextConfig {
  bool enabled = false;
  bool capture_window_titles = true;
  bool capture_browser_context = false;
  std::vector<std::string> allowed_apps;
  std::vector<std::string> denied_apps;

  bool operator==(const DesktopContextConfig&) const = default;
  static const schema::Record<DesktopContextConfig>& toml_schema();
};

template <>
inline constexpr bool schema::table_or_row<DesktopContextConfig> = true;

struct MobileCaptureConfig {
  bool enabled = false;
  std::optional<std::filesystem::path> inbox;

  bool operator==(const MobileCaptureConfig&) const = default;
  static const schema::Record<MobileCaptureConfig>& toml_schema();
};

template <>
inline constexpr bool schema::table_or_row<MobileCaptureConfig> = true;

struct KnowledgeConfig {
  enum class Adapter { Wiki, Para, Obsidian };  // how facts are laid out in the folder
  enum class Confidence { Tentative, Inferred, Strong, Explicit };  // in rising order

  bool enabled = false;
  std::filesystem::path path;  // "~/" expanded as every path setting is
  std::string adapter = "wiki";
  std::string engine = "none";
  std::string agent_command = "claude";
  std::string log_file = "log.md";
  std::string index_file = "index.md";
  std::string min_confidence = "strong";

  // The layout `adapter` names in any letter case, or the error that fails the
  // knowledge update.
  std::expected<Adapter, ConfigError> adapter_kind() const;
  // The lowest confidence a written fact needs: `min_confidence` spelled exactly, else
  // strong, the safe side, with a warning in the diagnostic trace.
  Confidence min_confidence_level() const;

  bool operator==(const KnowledgeConfig&) const = default;
  static const schema::Record<KnowledgeConfig>& toml_schema();
};

template <>
inline constexpr bool schema::table_or_row<KnowledgeConfig> = true;

// Same keys and saved form as [palette]; only the defaults differ.
struct GlobalHotkeyConfig {
  bool shortcut_enabled = false;
  std::string shortcut = "CmdOrCtrl+Shift+M";

  bool operator==(const GlobalHotkeyConfig&) const = default;
  static const schema::Record<GlobalHotkeyConfig>& toml_schema();
};

template <>
inline constexpr bool schema::table_or_row<GlobalHotkeyConfig> = true;

struct UiConfig {
  std::string language = "auto";
  std::string dictation_hud_anchor = "top_center";
  bool recording_pill = true;
  std::optional<std::array<double, 2>> recording_pill_position;  // x, y
  bool new_note_records = true;
  bool libreta_pinned = false;
  std::optional<std::array<double, 2>> libreta_size;  // width, height
  std::optional<std::array<double, 2>> libreta_finished_size;

  // The size the notebook window opens at: `libreta_size` when both numbers are positive
  // and finite, else 360 by 440.
  std::array<double, 2> libreta_open_size() const;

  bool operator==(const UiConfig&) const = default;
  static const schema::Record<UiConfig>& toml_schema();
};

template <>
inline constexpr bool schema::table_or_row<UiConfig> = true;

}  // namespace orvane::config
