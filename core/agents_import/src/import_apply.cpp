// The apply: the files are opened again and must be the ones previewed; the library
// and the plan are read afresh, so a meeting imported since the preview is skipped,
// and each ticked new meeting becomes a new note that replaces no file.
#include <set>

#include <spdlog/spdlog.h>

#include "orvane/agents_import/import_preview.hpp"
#include "orvane/agents_import/render.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/artifacts.hpp"

namespace orvane::agents_import {

namespace fs = std::filesystem;

const json::Record<ImportedItem>& ImportedItem::json_record() {
  static const json::Record<ImportedItem> r{"ImportedItem", {
      json::required("key", &ImportedItem::key),
      json::required("title", &ImportedItem::title),
      json::required("path", &ImportedItem::path)}};
  return r;
}

const json::Record<SkippedItem>& SkippedItem::json_record() {
  static const json::Record<SkippedItem> r{"SkippedItem", {
      json::required("key", &SkippedItem::key),
      json::required("title", &SkippedItem::title),
      json::required("reason", &SkippedItem::reason)}};
  return r;
}

const json::Record<ImportOutcome>& ImportOutcome::json_record() {
  static const json::Record<ImportOutcome> r{"ImportOutcome", {
      json::required("imported", &ImportOutcome::imported),
      json::required("skipped", &ImportOutcome::skipped),
      json::required("failed", &ImportOutcome::failed)}};
  return r;
}

std::expected<ImportOutcome, AgentsImportError> apply(const std::vector<fs::path>& paths, std::string_view token,
                                                      const std::vector<std::string>& selected_keys,
                                                      const config::Config& config) {
  std::vector<ExportFile> files;
  files.reserve(paths.size());
  for (const fs::path& path : paths) files.push_back(open_export(path));
  if (preview_token(files) != token)
    return agents_import_error("The file changed after the preview. Choose it again to review what will be imported.");
  std::set<std::string> selected(selected_keys.begin(), selected_keys.end());
  ImportOutcome outcome;
  if (selected.empty()) return outcome;
  ExistingImports existing = existing_imports(config.output_dir);
  // One time for the whole run, so the notes of one apply carry the same stamp.
  base::timefmt::DateTime imported_at = base::timefmt::to_local(base::timefmt::Clock::now());
  // The ids the library holds, read once: each meeting written joins them.
  note::markdown::LibraryIds library =
      note::markdown::library_meeting_ids(config.output_dir, 0, note::markdown::ActiveCorpusBudget::standard());
  for (const PlannedImport& row : plan_import(files, existing)) {
    std::string key = source_key(row.meeting);
    if (!selected.contains(key)) continue;
    const std::string& title = row.meeting.title;
    switch (row.state) {
      case ImportState::Existing: outcome.skipped.push_back({key, title, "Already in Pellum."}); continue;
      case ImportState::Conflict:
        outcome.skipped.push_back({key, title, "Already in Pellum; the export’s copy changed, so Pellum kept yours."});
        continue;
      case ImportState::Duplicate:
        outcome.skipped.push_back({key, title, "Listed twice in this export; imported once."});
        continue;
      case ImportState::New: break;
    }
    auto written = note::markdown::write_new_artifact(frontmatter_for(row.meeting, imported_at),
                                                      render_body(row.meeting), config, &library);
    if (!written) {
      spdlog::warn("import: could not save a meeting error={}", written.error().text());
      outcome.failed.push_back({key, title, "Could not save this meeting."});
      continue;
    }
    outcome.imported.push_back({key, title, base::text::to_valid_utf8(written->native())});
  }
  return outcome;
}

}  // namespace orvane::agents_import
