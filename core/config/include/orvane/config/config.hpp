// The one settings record every process reads: its sections, where it lives, how it
// is loaded (leniently: an unusable file never stops a program), saved (merged into
// the user's own text, refusing concurrent changes) and brought up to date once at
// start-up.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/config/account_sections.hpp"
#include "orvane/config/app_sections.hpp"
#include "orvane/config/capture_sections.hpp"
#include "orvane/config/copilot_sections.hpp"
#include "orvane/config/dictation_sections.hpp"
#include "orvane/config/live_sections.hpp"
#include "orvane/config/schema.hpp"
#include "orvane/config/summarization_sections.hpp"
#include "orvane/config/transcription_sections.hpp"
#include "orvane/config/voice_live_sections.hpp"

namespace orvane::config {

// Why a strict load failed. Callers tell unreadable files from malformed ones by the kind.
struct ConfigLoadError {
  struct Malformed {};
  struct MalformedAt {
    std::size_t line = 0;    // from 1
    std::size_t column = 0;  // from 1, in characters
  };
  struct Unreadable {
    IoErrorKind kind = IoErrorKind::Other;
  };
  std::variant<Malformed, MalformedAt, Unreadable> reason;

  // "Pellum config exists but is malformed at line 3, column 5." and the like.
  std::string message() const;
};

// The problem of the last lenient load that fell back to the defaults.
struct ConfigLoadProblem {
  std::filesystem::path path;
  std::string message;
  std::optional<std::filesystem::path> kept_as;

  bool operator==(const ConfigLoadProblem&) const = default;
};

struct LoadOrigin;

struct Config {
  std::filesystem::path output_dir = base::home_dir() / "meetings";
  config::TranscriptionConfig transcription;
  config::DiarizationConfig diarization;
  config::SummarizationConfig summarization;
  config::CopilotConfig copilot;
  config::SearchConfig search;
  config::DailyNotesConfig daily_notes;
  config::SecurityConfig security;
  config::WatchConfig watch;
  config::AssistantConfig assistant;
  config::PrivacyConfig privacy;
  config::ConsentConfig consent;
  config::ScreenContextConfig screen_context;
  config::DesktopContextConfig desktop_context;
  config::CalendarConfig calendar;
  config::CallDetectionConfig call_detection;
  config::IdentityConfig identity;
  config::AboutYouConfig about_you;
  config::VaultConfig vault;
  config::DictationConfig dictation;
  config::VoiceConfig voice;
  config::VoiceLiveConfig voice_live;
  config::LiveTranscriptConfig live_transcript;
  config::RecordingConfig recording;
  config::RetentionConfig retention;
  config::HooksConfig hooks;
  config::AutomationsConfig automations;
  config::MobileCaptureConfig mobile_capture;
  config::KnowledgeConfig knowledge;
  config::PaletteConfig palette;
  config::GlobalHotkeyConfig global_hotkey;
  config::NotificationsConfig notifications;
  config::UiConfig ui;

  // What this record was loaded from, so a save writes only the keys this process
  // changed. Not a setting: it never takes part in comparisons.
  struct Origin {
    std::shared_ptr<const config::LoadOrigin> loaded;
    bool operator==(const Origin&) const { return true; }
  } origin;

  // Defaulted in config/document.cpp: inline, the implicit members and the comparison of
  // some thirty sections were compiled into every file that makes, copies or drops a Config.
  Config();
  Config(const Config&);
  Config(Config&&) noexcept;
  Config& operator=(const Config&);
  Config& operator=(Config&&) noexcept;
  ~Config();
  bool operator==(const Config&) const;
  static const config::schema::Record<Config>& toml_schema();

  static Config default_config() { return Config{}; }
  static std::filesystem::path config_path() { return base::config_path(); }

  // Creates the meetings folder, the data directory and their working folders.
  std::expected<void, IoError> ensure_dirs() const;

  // Lenient loads: never fail; an unusable file gives the defaults and is kept aside.
  static Config load();
  static Config load_from(const std::filesystem::path& path);
  // Strict loads.
  static std::expected<Config, ConfigLoadError> load_strict();
  static std::expected<Config, ConfigLoadError> load_strict_from(const std::filesystem::path& path);
  // Sets an unusable file aside (after keeping a copy) so the defaults load from then on.
  static std::expected<void, IoError> reset_invalid_at(const std::filesystem::path& path);
  static std::optional<ConfigLoadProblem> load_problem();

  // Merges the record into the file's own text and replaces the file atomically.
  std::expected<void, IoError> save() const;
  std::expected<void, IoError> save_to(const std::filesystem::path& path) const;
  // Sets one string key of one top-level section in the file's own text, everything else
  // left as written; refuses a file the strict load refuses. The record in memory is not
  // touched.
  static std::expected<void, IoError> upsert_string_setting_at(const std::filesystem::path& path,
                                                               std::string_view section, std::string_view key,
                                                               std::string_view value);

  // The desktop application's start-up load: brings older files up to date once, never
  // changing a value the file writes (the user's, whoever wrote it) but to move a legacy
  // one to the key that holds it now. Defined by the storage library, which owns the
  // legacy cache retirement it runs first.
  static Config load_with_migrations();
  static Config load_with_migrations_from(const std::filesystem::path& path);
  // The names of the start-up migrations, in the order they run.
  static std::vector<std::string_view> migrations();

  // The live transcript engine the settings select ("whisper", "apple-speech", ...).
  std::string effective_live_transcript_backend() const;
};

// Parsing and reading a whole document: a complete record, or the first failing value;
// a syntax error comes back positioned like a read error.
std::expected<Config, schema::ReadError> parse_document(std::string_view text);
// The canonical text: every section and key in record order.
std::expected<std::string, schema::WriteError> write_document(const Config& config);

void clear_load_problem(const std::filesystem::path& path);
std::optional<std::filesystem::path> keep_invalid_copy(const std::filesystem::path& path);

// Whether the document holds `key` in `table`, in any of TOML's forms (header, dotted
// keys, inline table). Unparsable text holds nothing.
bool raw_table_has_key(std::string_view text, std::string_view table, std::string_view key);

struct LegacySummarizationMarkers {
  bool engine_missing = false;
  // `openai_compatible_api_key_env` names the desktop-only variable, as the desktop
  // application of older versions wrote it (a basic string).
  bool desktop_only_key_env = false;
};
LegacySummarizationMarkers legacy_summarization_markers(std::string_view text);

// Set by a start-up migration that switched call offers on; read by call detection. No
// migration changes a value the file writes, so none sets it now.
extern std::atomic<bool> CALL_OFFERS_TURNED_ON_BY_MIGRATION;

}  // namespace orvane::config
