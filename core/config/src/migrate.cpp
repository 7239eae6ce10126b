// The desktop application's start-up load: files written by older versions are
// brought up to date once. Each migration changes the record in memory and the
// file's own text, which is written back at the end, so it does not run again.
#include <sys/stat.h>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <cerrno>

#include "atomic_write.hpp"
#include "document.hpp"
#include "merge.hpp"
#include "origin.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/config/toml_edit.hpp"
#include "seam.hpp"

namespace orvane::config {

namespace fs = std::filesystem;

namespace {

// The working values of one start-up run.
struct Run {
  const fs::path& path;
  std::optional<std::string> raw;      // the file's text as read before loading
  std::optional<std::string> pending;  // the text to write back at the end
  Config& record;
  config::LegacySummarizationMarkers markers;

  std::string_view base() const { return pending ? *pending : raw ? *raw : std::string_view(); }
  std::string where() const { return path.string(); }
};

// Merges the record's changes into the current text, keeping the user's comments.
// `old` is the record as the file says, before load adjustments, so an adjusted value
// (the engine a sparse file lacks, the cleared legacy variable) is written too.
std::optional<std::string> merged_text(const Run& run) {
  auto unadjusted = config::parse_document(run.raw ? *run.raw : "");
  if (!unadjusted) return std::nullopt;
  auto old_text = config::write_document(*unadjusted);
  auto new_text = config::write_document(run.record);
  if (!old_text || !new_text) return std::nullopt;
  auto merged = config::merge_texts(run.base(), *old_text, *new_text);
  if (!merged) return std::nullopt;
  return std::move(*merged);
}

void migrate_live_backend(Run& run) {
  auto& r = run.record;
  if (!base::text::equals_ignore_ascii_case(r.transcription.engine, "apple-speech") || !run.raw ||
      config::raw_table_has_key(*run.raw, "live_transcript", "backend"))
    return;
  r.transcription.engine = "whisper";
  r.live_transcript.backend = "apple-speech";
  if (auto text = merged_text(run)) run.pending = std::move(*text);
  spdlog::info(
      "live transcript backend migration: moved legacy apple-speech engine setting into [live_transcript].backend "
      "at {}",
      run.where());
}

void migrate_sparse_summarization(Run& run) {
  if (!run.markers.engine_missing) return;
  spdlog::info("summarization migration: preserving legacy auto engine for sparse config at {}", run.where());
}

void migrate_desktop_key_env(Run& run) {
  if (!run.markers.desktop_only_key_env) return;
  spdlog::info("summarization migration: clearing desktop-only key env marker from shared config at {}",
               run.where());
  run.pending = merged_text(run);
}

// A document of the current text, or nothing when it does not parse.
std::optional<config::toml_edit::Document> edit(const Run& run) {
  auto doc = config::toml_edit::Document::parse(run.base());
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

void migrate_palette(Run& run) {
  if (!run.raw) return;
  auto doc = edit(run);
  if (!doc || doc->root().contains("palette")) return;
  // The section goes at the end, after exactly one blank line.
  std::string base(run.base());
  base.erase(base.find_last_not_of('\n') == std::string::npos ? 0 : base.find_last_not_of('\n') + 1);
  if (!base.empty()) base += '\n';
  std::string section = fmt::format("[palette]\nshortcut_enabled = {}\nshortcut = {}\n",
                                    run.record.palette.shortcut_enabled ? "true" : "false",
                                    config::schema::quote(run.record.palette.shortcut));
  auto trimmed = config::toml_edit::Document::parse(base);
  auto addition = config::toml_edit::Document::parse(base.empty() ? section : "\n" + section);
  if (!trimmed || !addition) return;
  (void)trimmed->root().insert("palette", *addition->root().get("palette"));
  run.pending = trimmed->to_string();
  spdlog::info("palette migration: persisting [palette] section in existing config at {}", run.where());
}

// The section's table in an editable document, added at the end when missing; none
// when the section is written as an inline table or a plain value.
config::toml_edit::Table* section_of(config::toml_edit::Document& doc, std::string_view name) {
  auto& root = doc.root();
  if (!root.contains(name)) (void)root.insert(name, config::toml_edit::Item(config::toml_edit::Table()));
  config::toml_edit::Item* item = root.get(name);
  return item != nullptr ? item->as_table() : nullptr;
}

// Runs an edit of one section of the current text; skipped when the text does not
// parse or the section is not a table.
template <class F>
bool edit_section(Run& run, std::string_view name, F&& change) {
  auto doc = edit(run);
  if (!doc) return false;
  config::toml_edit::Table* table = section_of(*doc, name);
  if (table == nullptr) return false;
  change(*table);
  run.pending = doc->to_string();
  return true;
}

// Migrations 5 to 8 each brought a default of an older version up to date. A value
// written in the file may be the user's, whoever wrote it, so it stays as written: each
// migration sets only its marker or version, and a key the file leaves out already
// reads as today's default.
void migrate_recording_sidecar(Run& run) {
  if (!run.raw || config::raw_table_has_key(*run.raw, "live_transcript", "recording_sidecar_default_migrated")) return;
  if (!edit_section(run, "live_transcript", [](config::toml_edit::Table& t) {
        t.set_value("recording_sidecar_default_migrated", config::toml_edit::Value::boolean(true));
      }))
    return;
  run.record.live_transcript.recording_sidecar_default_migrated = true;
}

void migrate_auto_languages(Run& run) {
  if (!run.raw || config::raw_table_has_key(*run.raw, "transcription", "auto_languages_default_migrated")) return;
  if (!edit_section(run, "transcription", [](config::toml_edit::Table& t) {
        t.set_value("auto_languages_default_migrated", config::toml_edit::Value::boolean(true));
      }))
    return;
  run.record.transcription.auto_languages_default_migrated = true;
}

void migrate_known_call_apps(Run& run) {
  auto& cd = run.record.call_detection;
  if (cd.known_apps_version != 0) return;
  if (!edit_section(run, "call_detection", [](config::toml_edit::Table& t) {
        t.set_value("known_apps_version", config::toml_edit::Value::integer(1));
      }))
    return;
  cd.known_apps_version = 1;
}

void migrate_call_offers(Run& run) {
  auto& cd = run.record.call_detection;
  if (cd.offers_default_version != 0) return;
  if (!edit_section(run, "call_detection", [](config::toml_edit::Table& t) {
        t.set_value("offers_default_version", config::toml_edit::Value::integer(1));
      }))
    return;
  cd.offers_default_version = 1;
}

// Writes the migrated text in place of the file read at the start, atomically, and
// only while the file still holds that text: a change made meanwhile is the user's and
// stays. A text that does not read back as a configuration is never written.
std::expected<void, IoError> persist(const Run& run) {
  auto check = config::parse_document(*run.pending);
  if (!check) return std::unexpected(IoError(IoErrorKind::InvalidData, "migrated config does not parse: " +
                                                                          check.error().message));
  struct stat st{};
  if (::lstat(run.path.c_str(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError(IoErrorKind::InvalidData, "not a regular file"));
  // A file the user made read-only stays as it is; the migrations run again next time.
  if ((st.st_mode & S_IWUSR) == 0) return std::unexpected(IoError::from_errno(EACCES));
  return config::replace_file(run.path, *run.pending, run.raw, [] { config::seam::reach("migrate.before_replace"); });
}

struct Migration {
  std::string_view name;
  void (*run)(Run&);
};

constexpr Migration migrations_in_order[] = {
    {"live transcript backend", migrate_live_backend},  {"sparse summarization", migrate_sparse_summarization},
    {"desktop-only key variable", migrate_desktop_key_env}, {"palette section", migrate_palette},
    {"recording sidecar", migrate_recording_sidecar},    {"automatic languages", migrate_auto_languages},
    {"known call applications", migrate_known_call_apps}, {"call offers", migrate_call_offers},
};

}  // namespace

std::vector<std::string_view> Config::migrations() {
  std::vector<std::string_view> names;
  for (const Migration& migration : migrations_in_order) names.push_back(migration.name);
  return names;
}

Config Config::load_with_migrations_from(const fs::path& path) {
  std::optional<std::string> raw;
  struct stat st{};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (auto text = base::util::read_file(path)) raw = std::move(*text);
  }

  auto loaded = load_strict_from(path);
  if (!loaded) {
    spdlog::warn("Using defaults; skipping config migrations error={} path={}", loaded.error().message(),
                 path.string());
    return Config{};
  }
  if (!exists) return std::move(*loaded);

  Run run{path, raw, std::nullopt, *loaded,
          raw ? config::legacy_summarization_markers(*raw) : config::LegacySummarizationMarkers{}};
  for (const Migration& migration : migrations_in_order) migration.run(run);

  if (run.pending) {
    config::seam::filter(*run.pending);
    if (auto written = persist(run); !written) {
      spdlog::warn("failed to persist config migration to {}: {}", path.string(), written.error().text());
    } else if (auto reread = config::parse_document(*run.pending)) {
      auto root = config::parse_toml(*run.pending);
      if (root) config::apply_legacy_adjustments(*reread, *root, *run.pending);
      config::remember_origin(*loaded, path, *reread);
    }
  }
  return std::move(*loaded);
}

}  // namespace orvane::config
