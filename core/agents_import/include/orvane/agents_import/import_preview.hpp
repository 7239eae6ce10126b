// Importing an export is a preview and then an apply. The preview opens the chosen
// files, finds the notes an earlier import wrote and plans every meeting as new,
// existing, conflicting or listed twice; the apply checks with the preview's token that
// the files are the ones previewed, plans again and writes one new note per ticked new
// meeting. No existing note is ever changed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/agents_import/agents_import_error.hpp"
#include "orvane/agents_import/importer.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"

namespace orvane::agents_import {

// Files above this are refused before they are read.
inline constexpr std::uint64_t max_export_bytes = 268'435'456;

// One chosen file after opening; `meetings` is empty when the file has an error.
struct ExportFile {
  std::filesystem::path path;
  std::vector<ImportedMeeting> meetings;
  std::vector<ImportProblem> problems;
  std::optional<std::string> sha256;  // of the bytes as read; none when they were not read
  std::optional<std::string> error;
  std::optional<std::string> source;
};

// A note of the library that an earlier import wrote.
struct ExistingImport {
  std::filesystem::path path;
  std::optional<std::string> source_sha256;
  // The title trimmed and lower-cased, with the local calendar date ("YYYY-MM-DD") of its date.
  std::optional<std::pair<std::string, std::string>> title_date;
};

// Source key ("granola:<id>") to the notes that carry it, in walk order.
using ExistingImports = std::map<std::string, std::vector<ExistingImport>>;

enum class ImportState { New, Existing, Conflict, Duplicate };

struct PlannedImport {
  ImportedMeeting meeting;  // its title may carry a start time
  std::optional<std::filesystem::path> existing_path;
  ImportState state = ImportState::New;
};

struct ImportFileSummary {
  std::string name;
  std::optional<std::string> sourceLabel;
  std::uint64_t meetings = 0;
  std::optional<std::string> error;

  static const json::Record<ImportFileSummary>& json_record();
};

struct ImportPreviewItem {
  std::string key;
  std::string source;
  std::string sourceLabel;
  std::string title;
  std::string date;  // local RFC 3339, numeric offset
  ImportState state = ImportState::New;
  std::optional<std::string> existingPath;
  bool hasOriginalNotes = false;
  bool hasTranscript = false;

  static const json::Record<ImportPreviewItem>& json_record();
};

// A preview's items by state; its JSON record keeps the name "ImportCounts". The
// archive importers' tally of notes written and skipped is agents::importers::ImportCounts.
struct ImportPreviewCounts {
  std::uint64_t total = 0;
  std::uint64_t new_ = 0;  // key "new"
  std::uint64_t existing = 0;
  std::uint64_t conflicts = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t problems = 0;

  static const json::Record<ImportPreviewCounts>& json_record();
};

struct ImportPreview {
  std::string token;
  std::vector<ImportFileSummary> files;
  std::vector<ImportPreviewItem> items;
  std::vector<ImportProblem> problems;
  ImportPreviewCounts counts;

  static const json::Record<ImportPreview>& json_record();
};

struct ImportedItem {
  std::string key;
  std::string title;
  std::string path;

  static const json::Record<ImportedItem>& json_record();
};

struct SkippedItem {
  std::string key;
  std::string title;
  std::string reason;

  static const json::Record<SkippedItem>& json_record();
};

struct ImportOutcome {
  std::vector<ImportedItem> imported;
  std::vector<SkippedItem> skipped;
  std::vector<SkippedItem> failed;

  static const json::Record<ImportOutcome>& json_record();
};

// "<source>:<source_id>".
std::string source_key(const ImportedMeeting& meeting);
// The last component as text (invalid UTF-8 replaced), or the whole path without one.
std::string display_name(const std::filesystem::path& path);

// Never fails: every failure is inside the result.
ExportFile open_export(const std::filesystem::path& path);
// SHA-256 over each file's path, a NUL, its digest (or "unreadable") and a line feed.
std::string preview_token(const std::vector<ExportFile>& files);
// Every regular ".md" below the folder, links not followed, no count limit.
ExistingImports existing_imports(const std::filesystem::path& meetings_folder);
std::vector<PlannedImport> plan_import(const std::vector<ExportFile>& files, const ExistingImports& existing);
// "Weekly sync (09:30)", the local start time.
std::string with_start_time(std::string_view title, const base::timefmt::DateTime& created);

ImportPreview preview(const std::vector<std::filesystem::path>& paths, const config::Config& config);
// Fails only when a file changed after the preview; then nothing is written.
std::expected<ImportOutcome, AgentsImportError> apply(const std::vector<std::filesystem::path>& paths,
                                                      std::string_view token,
                                                      const std::vector<std::string>& selected_keys,
                                                      const config::Config& config);

}  // namespace orvane::agents_import

template <>
struct orvane::json::RecordOf<orvane::agents_import::ImportProblem> {
  static const Record<orvane::agents_import::ImportProblem>& get();
};

template <>
struct orvane::json::EnumForms<orvane::agents_import::ImportState> {
  static constexpr std::array<std::string_view, 4> forms = {"new", "existing", "conflict", "duplicate"};
};
