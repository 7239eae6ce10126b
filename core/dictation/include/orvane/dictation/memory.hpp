// The dictation history: `dictation-history.json` in the data directory, one JSON array
// of records, newest first, at most 100. Its keys are lower camel case (`capturedAt`,
// `rawText`). Reading, making a record, and the writers (append, compare-and-replace,
// delete) under the process-wide history lock; an append never writes over a history
// that fails to read, but sets it aside. A recovery recording no record of the newest
// 100 references any more is retired by the write that dropped it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::dictation::dictation_memory {

// How the text reached its target, as the insertion code reported it.
struct DictationInsertionMemory {
  std::string outcome;
  std::string method;
  bool verified = false;
  bool clipboard_restored = false;
  std::string message;

  static const json::Record<DictationInsertionMemory>& json_record();
  bool operator==(const DictationInsertionMemory&) const = default;
};

// The transcript as first delivered, kept when a record is re-processed or edited.
struct OriginalDictationTranscript {
  std::string raw_text;
  std::string cleaned_text;
  std::string engine_id;
  DictationInsertionMemory insertion;

  static const json::Record<OriginalDictationTranscript>& json_record();
  bool operator==(const OriginalDictationTranscript&) const = default;
};

// A spoken command that changed the text; `kind` is free text.
struct DictationCommandProvenance {
  std::string kind;
  std::string spoken_phrase;

  static const json::Record<DictationCommandProvenance>& json_record();
  bool operator==(const DictationCommandProvenance&) const = default;
};

struct DictationTargetContext {
  std::string platform;
  std::optional<std::string> app_name;

  static const json::Record<DictationTargetContext>& json_record();
  bool operator==(const DictationTargetContext&) const = default;
};

// Fields in key order. `captured_at` is held in local time.
struct DictationMemoryRecord {
  std::optional<OriginalDictationTranscript> original_transcript;
  std::uint32_t schema_version = 1;
  std::string id;
  base::timefmt::DateTime captured_at;
  std::string raw_text;
  std::string cleaned_text;
  std::optional<std::string> pre_command_text;
  std::vector<DictationCommandProvenance> commands_applied;
  double duration_secs = 0;
  std::string engine_id;
  std::optional<std::string> engine_descriptor_version;
  std::optional<std::string> vocabulary_mode;
  std::vector<std::string> vocabulary_used;
  std::string destination;
  DictationInsertionMemory insertion;
  std::optional<DictationTargetContext> target_context;
  std::optional<std::filesystem::path> file_path;
  bool daily_note_appended = false;
  std::optional<std::filesystem::path> recovery_audio_path;

  static const json::Record<DictationMemoryRecord>& json_record();
  // Field by field, as stored: the capture time's offset counts. `same_record` is the
  // comparison compare-and-replace makes.
  bool operator==(const DictationMemoryRecord&) const = default;

  // Keeps the version first delivered: the older record's own original when it has
  // one, else its raw and cleaned text, engine and insertion.
  void preserve_original_from(const DictationMemoryRecord& older);
};

// Equal in all 19 fields, the capture time compared as an instant (the offset does not
// matter), the duration numerically and paths component by component.
bool same_record(const DictationMemoryRecord& a, const DictationMemoryRecord& b);

// The history holds this many records at most.
inline constexpr std::size_t history_limit = 100;

// A record made from `fields` at `at`: captured then (local time), schema version 1,
// no original transcript, and the id "dict-<local %Y%m%d%H%M%S>-<16 hex digits>" whose
// digits are SipHash-1-3 (zero keys) of the capture instant, the cleaned text, the
// duration and the engine id.
DictationMemoryRecord new_record(DictationMemoryRecord fields, base::timefmt::Clock::time_point at = base::timefmt::Clock::now());

// The records of a history text, in file order.
json::Read<std::vector<DictationMemoryRecord>> parse_history(std::string_view text);

// The history's pretty JSON text: two-space indentation, no newline at the end.
std::string history_text(const std::vector<DictationMemoryRecord>& records);

std::filesystem::path history_path();

// The records of the history at `path`, newest first by instant (a stable sort), at
// most `limit` (0: all). A missing file, or one holding only white space, is an empty
// history; a file that cannot be read gives its error; one that does not parse gives
// InvalidData with the reader's message.
std::expected<std::vector<DictationMemoryRecord>, IoError> load_history(const std::filesystem::path& path,
                                                                        std::size_t limit);
std::expected<std::vector<DictationMemoryRecord>, IoError> load_recent(std::size_t limit);

// The record with `id` among the newest 100.
std::expected<std::optional<DictationMemoryRecord>, IoError> find_record(std::string_view id);

// Puts `record` into the history at `path` (replacing one with the same id), newest
// first, keeping the newest 100, through a temporary sibling and a rename, under
// `<name>.lock` beside it, which keeps other processes out. A history
// that fails to read is moved aside as "<name>.broken-<stamp>" and logged before the
// new one is written; when it cannot be moved aside, the append fails with the read
// error and nothing is written. After a writer was interrupted by an exception every
// later write fails with "history write unavailable".
// The recovery folder beside the history at `path` retires what the write dropped.
std::expected<void, IoError> append_record_to(const std::filesystem::path& path, DictationMemoryRecord record);
std::expected<void, IoError> append_record(DictationMemoryRecord record);

// The upsert behind append and compare-and-replace, for a caller holding the process's
// history lock: the write above, then every recording that a record of the 100 newest
// before it kept and none after it does is retired from `recovery_folder` (a failure is
// one line on standard error; the write still succeeds).
std::expected<void, IoError> write_history_with(const std::filesystem::path& path,
                                                const std::filesystem::path& recovery_folder,
                                                DictationMemoryRecord record);

// Removes the record with `id` and, when no other record shares it, its recording
// (checked to lie in the recovery folder first: a refusal keeps the record). An id not
// in the history changes nothing and creates no file; a history that fails to read is
// its error and nothing is written.
std::expected<void, IoError> delete_record_from(const std::filesystem::path& path,
                                                const std::filesystem::path& recovery_folder, std::string_view id);
std::expected<void, IoError> delete_record(std::string_view id);

// Replaces the stored record by `replacement` only while it still equals `expected`
// (`same_record`) and both have its id; else "This dictation changed. Refresh it and
// preview recovery again." and nothing is written.
std::expected<void, IoError> replace_record_if_unchanged_in(const std::filesystem::path& path,
                                                            const std::filesystem::path& recovery_folder,
                                                            const DictationMemoryRecord& expected,
                                                            DictationMemoryRecord replacement);
std::expected<void, IoError> replace_record_if_unchanged(const DictationMemoryRecord& expected,
                                                         DictationMemoryRecord replacement);

// A set of recovery-recording paths. Two paths are one member when their components
// match byte for byte: repeated separators, a trailing one and a "." other than a leading
// one make no difference; letter case does.
class RecoveryPathSet {
 public:
  // False when an equal path is already held.
  bool insert(const std::filesystem::path& path);
  bool contains(const std::filesystem::path& path) const;
  std::size_t size() const { return paths_.size(); }
  // The members in the order they were first inserted, as given.
  const std::vector<std::filesystem::path>& paths() const { return paths_; }

 private:
  std::unordered_set<std::string> keys_;
  std::vector<std::filesystem::path> paths_;
};

// The canonical paths (links, "." and ".." resolved) of the recordings the records keep
// that still exist; a path that does not resolve is left out.
RecoveryPathSet canonical_recovery_audio_paths(std::span<const DictationMemoryRecord> records);

// The recording paths exactly as the records store them.
RecoveryPathSet stored_recovery_audio_paths(std::span<const DictationMemoryRecord> records);

// A resumable walk over a list of records.
struct RecoveryAudioCursor {
  std::span<const DictationMemoryRecord> records;
  std::size_t next = 0;
};

// The next stored recording path, from the cursor on, that `set` does not hold; nothing
// at the end of the list. Called until it gives nothing, it yields each such path in
// record order.
std::optional<std::filesystem::path> next_unreferenced_recovery_audio(RecoveryAudioCursor& cursor,
                                                                      const RecoveryPathSet& set);

}  // namespace orvane::dictation::dictation_memory
