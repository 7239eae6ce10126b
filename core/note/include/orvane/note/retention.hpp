// Audio retention: which recordings' audio may be removed, judged from the age of the
// meeting and how it turned out, and the removal of exactly those files on request.
// A preview inventories the audio beside every note of the meetings folder (and the
// unclaimed audio of the recovery folders) and changes nothing. Notes are never
// removed, nor audio that no note claims.
//
// Apply takes the configuration and the time as well as the report: a report can be
// old, so each delete candidate is judged again just before it goes (the note still
// claims the file, is not pinned, and is still past its window) and the file must be
// the very one the preview saw. It is then unlinked relative to its parent directory,
// reached without following links, so a name swapped meanwhile is never removed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/timefmt.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::note::retention {

enum class RetentionClass : std::uint8_t { Successful, Failed, Restricted, RuntimeScratch };
enum class RetentionAction : std::uint8_t { Keep, DeleteCandidate };

// "successful", "failed-or-needs-review", "restricted", "runtime-scratch".
std::string_view retention_class_name(RetentionClass value);
// "keep", "delete-candidate".
std::string_view retention_action_name(RetentionAction value);

// A directory entry as a status call without following links shows it. A freed inode
// number is soon reused, so the times and the file type are compared as well.
struct SeenEntry {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t type = 0;  // the S_IFMT bits of the mode
  std::int64_t modified_sec = 0;
  std::int64_t modified_nsec = 0;
  std::int64_t changed_sec = 0;
  std::int64_t changed_nsec = 0;

  bool operator==(const SeenEntry&) const = default;
};

// One audio file.
struct RetentionItem {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
  RetentionClass retention_class = RetentionClass::Successful;  // key `class`
  RetentionAction action = RetentionAction::Keep;
  std::string reason;
  std::optional<std::filesystem::path> markdown_path;  // the note that claims the file
  std::optional<std::int64_t> age_days;                // for note audio; never negative

  // The directory entry the preview saw (not its link target). Never written: apply
  // compares it, and `bytes`, with the entry it is about to remove.
  std::optional<SeenEntry> seen;

  bool operator==(const RetentionItem&) const = default;
};

struct RetentionTotals {
  std::uint64_t raw_audio_bytes = 0;
  std::uint64_t delete_candidate_bytes = 0;
  std::uint64_t raw_audio_files = 0;
  std::uint64_t delete_candidate_files = 0;

  bool operator==(const RetentionTotals&) const = default;
};

struct RetentionReport {
  base::timefmt::DateTime generated_at;
  std::filesystem::path output_dir;
  std::vector<RetentionItem> items;
  RetentionTotals totals;

  bool operator==(const RetentionReport&) const = default;
};

struct RetentionError {
  std::filesystem::path path;
  std::string error;

  bool operator==(const RetentionError&) const = default;
};

struct RetentionApplyResult {
  std::vector<std::filesystem::path> deleted;
  std::vector<RetentionError> errors;

  bool operator==(const RetentionApplyResult&) const = default;
};

// Keys in the order the report's readers expect; `markdown_path` and `age_days` only
// when present. Paths are written as text, bytes that are not UTF-8 as U+FFFD.
nlohmann::ordered_json to_json(const RetentionItem& item);
nlohmann::ordered_json to_json(const RetentionTotals& totals);
// `generated_at` in RFC 3339 with the local offset ("Z" for a zero one).
nlohmann::ordered_json to_json(const RetentionReport& report);
// A report is written with its paths' text unchanged, so one whose bytes are not UTF-8
// cannot be written at all: a replaced byte would name a file that is not there.
inline constexpr std::string_view invalid_utf8_path_error = "path contains invalid UTF-8 characters";
bool paths_are_utf8(const RetentionReport& report);
// Why a report cannot be written.
struct ReportError {
  struct InvalidUtf8Path {};
  using Variant = std::variant<InvalidUtf8Path>;

  ReportError(InvalidUtf8Path alt) : value(alt) {}
  std::string text() const { return std::string(invalid_utf8_path_error); }

  Variant value;
};
// The report's JSON, or why it cannot be written.
std::expected<nlohmann::ordered_json, ReportError> checked_json(const RetentionReport& report);
nlohmann::ordered_json to_json(const RetentionError& error);
nlohmann::ordered_json to_json(const RetentionApplyResult& result);

// Reasons. The number is the class's window in days, not the item's age.
inline constexpr std::string_view pinned_reason = "audio retention pinned in frontmatter";
inline constexpr std::string_view runtime_scratch_reason =
    "runtime/recovery scratch is inventoried but not auto-deleted yet";
std::string older_than_reason(RetentionClass retention_class, std::uint32_t window_days);
std::string within_window_reason(std::uint32_t window_days);

// A plain file name (not "..") with an extension (a dot that is not the first
// character) of wav, m4a, mp3, ogg, mov or webm, in any ASCII case.
bool is_audio_artifact(const std::filesystem::path& path);

// The audio of every note anywhere below the meetings folder (links never followed),
// then the unclaimed audio of the recovery folders ("native-captures" and "jobs" in the
// data directory, "failed-captures" in the meetings folder, two levels deep), kept as
// runtime scratch. Never fails: whatever cannot be read is left out.
RetentionReport preview_audio_retention(const config::Config& config, const base::timefmt::DateTime& now);

// Removes the report's delete candidates, in report order, each only after it has been
// judged again with `config` at `now` and found to be the file the preview saw; every
// refusal or failure is an entry of `errors` and the others go on. Kept items are never
// touched.
RetentionApplyResult apply_audio_retention(const RetentionReport& report, const config::Config& config,
                                           const base::timefmt::DateTime& now);

}  // namespace orvane::note::retention
