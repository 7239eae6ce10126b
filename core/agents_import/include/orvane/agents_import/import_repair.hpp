// The repair of meetings an earlier version imported from Granola: the meetings folder
// is scanned and each imported note planned against today's import rules (duration,
// title, attendees, tags, organized sections, provenance line, file name), then the
// plan is reported (dry run) or every planned note is backed up, rewritten under its
// mutation lock and renamed without replacing anything. The imported notes, the
// user's notes and the transcript are never changed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agents_import/agents_import_error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/frontmatter.hpp"

namespace orvane::agents_import::repair {

// The default backup folder's place in the meetings folder; each run adds a
// "%Y%m%d-%H%M%S" folder beneath it.
inline constexpr std::string_view default_backup_folder = ".import-repair-backups";

struct RepairOptions {
  std::optional<std::filesystem::path> backup_dir;
  bool dry_run = false;
};

struct SkippedImport {
  std::string path;  // invalid UTF-8 shown as U+FFFD
  std::string reason;

  bool operator==(const SkippedImport&) const = default;
  static const json::Record<SkippedImport>& json_record();
};

struct RepairedImport {
  std::string path;
  std::optional<std::string> newPath;
  std::string title;
  std::vector<std::string> changes;
  std::vector<std::string> warnings;

  static const json::Record<RepairedImport>& json_record();
};

struct RepairReport {
  bool dryRun = false;
  std::uint64_t scanned = 0;
  std::vector<RepairedImport> repaired;
  std::uint64_t unchanged = 0;
  std::vector<SkippedImport> skipped;
  std::optional<std::string> backupDir;

  static const json::Record<RepairReport>& json_record();
};

// A note that passed every check, with its repairs applied.
struct Candidate {
  std::filesystem::path path;
  std::string text;  // exactly as read: the backup and the rewrite's expected text
  note::markdown::Frontmatter frontmatter;
  std::string body;
  std::vector<std::string> changes;
};

struct PlanItem {
  Candidate candidate;
  std::string new_text;
  std::optional<std::string> new_name;  // when a rename is wanted
};

struct RepairPlan {
  std::uint64_t scanned = 0;
  std::uint64_t unchanged = 0;
  std::vector<SkippedImport> skipped;
  std::vector<PlanItem> items;
};

// Reads every note once and writes nothing. Inactive folders (dot-names, `archive`
// and the like) and the backup folder are not walked, so the copies of an earlier run
// are never taken for live notes; a missing meetings folder gives an empty plan.
RepairPlan plan_repairs(const std::filesystem::path& meetings, const RepairOptions& options);

// The whole repair over `config.output_dir`. Fails, having changed no note, with the
// sentence that says why when the backup folder or a copy could not be made.
std::expected<RepairReport, AgentsImportError> repair_imports(const config::Config& config,
                                                              const RepairOptions& options);

}  // namespace orvane::agents_import::repair
