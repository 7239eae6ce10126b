// Application settings: [search], [daily_notes], [watch], [assistant], [screen_context],
// [desktop_context], [mobile_capture], [knowledge], [global_hotkey] and [ui], with the
// rules their users apply to the values; and the reading of a section written as an
// array, which these and a few other sections and entries accept.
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

#include "orvane/config/paths.hpp"
#include "orvane/config/schema.hpp"

namespace orvane::config {

// A section or entry written as an array instead of a table: its elements fill the keys
// in record order, and keys past the last element keep their defaults unless they are
// required. Elements past the last key are not looked at.
template <schema::Described R>
schema::Read<R> read_by_position(const toml::array& row) {
  const schema::Record<R>& record = R::toml_schema();
  R out{};
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    const schema::Field<R>& f = record.fields[i];
    if (i < row.size()) {
      if (auto r = f.read(*row.get(i), out); !r) {
        r.error().path.insert(r.error().path.begin(), std::string(f.key));
        return std::unexpected(std::move(r.error()));
      }
      continue;
    }
    if constexpr (schema::WithRequiredKeys<R>) {
      if (std::find(R::required_keys.begin(), R::required_keys.end(), f.key) != R::required_keys.end()) {
        return std::unexpected(schema::error_at(
            row, "invalid length " + std::to_string(row.size()) + ", expected struct " + std::string(record.type_name) +
                     " with " + std::to_string(record.fields.size()) + " elements"));
      }
    }
    if (f.on_absent) f.on_absent(out);
  }
  return out;
}

// The codec of a record that is read from a table or, by position, from an array, and
// written as a table. A record opts in by specialising schema::Codec with it as base.
template <schema::Described R>
struct TableOrRowCodec {
  static schema::Read<R> read(const toml::node& n) {
    if (const auto* row = n.as_array()) return read_by_position<R>(*row);
    return schema::read_record<R>(n);
  }
  static schema::Written write(const R& v, std::string_view key, schema::OutTable& out) {
    return schema::write_into(v, out.table(key));
  }
};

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
struct schema::Codec<SearchConfig> : TableOrRowCodec<SearchConfig> {};

struct DailyNotesConfig {
  bool enabled = false;
  std::filesystem::path path = home_dir() / "meetings" / "daily";

  bool operator==(const DailyNotesConfig&) const = default;
  static const schema::Record<DailyNotesConfig>& toml_schema();
};

template <>
struct schema::Codec<DailyNotesConfig> : TableOrRowCodec<DailyNotesConfig> {};

// Folders watched for audio files to import.
struct WatchConfig {
  std::vector<std::filesystem::path> paths = {data_dir() / "inbox"};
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
struct schema::Codec<WatchConfig> : TableOrRowCodec<WatchConfig> {};

struct AssistantConfig {
  std::string agent = "claude";
  std::vector<std::string> agent_args;

  bool operator==(const AssistantConfig&) const = default;
  static const schema::Record<AssistantConfig>& toml_schema();
};

template <>
struct schema::Codec<AssistantConfig> : TableOrRowCodec<AssistantConfig> {};

struct ScreenContextConfig {
  bool enabled = false;
  std::uint64_t interval_secs = 30;
  bool keep_after_summary = false;

  bool operator==(const ScreenContextConfig&) const = default;
  static const schema::Record<ScreenContextConfig>& toml_schema();
};

template <>
struct schema::Codec<ScreenContextConfig> : TableOrRowCodec<ScreenContextConfig> {};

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
struct schema::Codec<DesktopContextConfig> : TableOrRowCodec<DesktopContextConfig> {};

struct MobileCaptureConfig {
  bool enabled = false;
  std::optional<std::filesystem::path> inbox;

  bool operator==(const MobileCaptureConfig&) const = default;
  static const schema::Record<MobileCaptureConfig>& toml_schema();
};

template <>
struct schema::Codec<MobileCaptureConfig> : TableOrRowCodec<MobileCaptureConfig> {};

struct KnowledgeConfig {
  enum class Adapter { Wiki, Para, Obsidian };  // how facts are laid out in the folder
  enum class Confidence { Tentative, Inferred, Strong, Explicit };  // in rising order

  bool enabled = false;
  std::filesystem::path path;  // as written: no `~` expansion
  std::string adapter = "wiki";
  std::string engine = "none";
  std::string agent_command = "claude";
  std::string log_file = "log.md";
  std::string index_file = "index.md";
  std::string min_confidence = "strong";

  // The layout `adapter` names in any letter case, or the sentence that fails the
  // knowledge update.
  std::expected<Adapter, std::string> adapter_kind() const;
  // The lowest confidence a written fact needs: `min_confidence` spelled exactly, else
  // strong, the safe side, with a warning in the diagnostic trace.
  Confidence min_confidence_level() const;

  bool operator==(const KnowledgeConfig&) const = default;
  static const schema::Record<KnowledgeConfig>& toml_schema();
};

template <>
struct schema::Codec<KnowledgeConfig> : TableOrRowCodec<KnowledgeConfig> {};

// Same keys and saved form as [palette]; only the defaults differ.
struct GlobalHotkeyConfig {
  bool shortcut_enabled = false;
  std::string shortcut = "CmdOrCtrl+Shift+M";

  bool operator==(const GlobalHotkeyConfig&) const = default;
  static const schema::Record<GlobalHotkeyConfig>& toml_schema();
};

template <>
struct schema::Codec<GlobalHotkeyConfig> : TableOrRowCodec<GlobalHotkeyConfig> {};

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
struct schema::Codec<UiConfig> : TableOrRowCodec<UiConfig> {};

}  // namespace orvane::config
