#include "orvane/dictation/memory.hpp"

#include <fmt/core.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include "orvane/base/data_files.hpp"
#include "orvane/base/json/data_path.hpp"
#include "orvane/base/fmt_extern.hpp"
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/siphash.hpp"
#include "orvane/base/util/state_file.hpp"
#include "orvane/dictation/recovery_audio.hpp"

namespace orvane::dictation::dictation_memory {

namespace fs = std::filesystem;
using json::Write;

// ---- Records ------------------------------------------------------------------------------

const json::Record<DictationInsertionMemory>& DictationInsertionMemory::json_record() {
  using R = DictationInsertionMemory;
  static const json::Record<R> r{"DictationInsertionMemory",
                                 {
                                     json::required("outcome", &R::outcome),
                                     json::required("method", &R::method),
                                     json::required("verified", &R::verified),
                                     json::required("clipboardRestored", &R::clipboard_restored),
                                     json::required("message", &R::message),
                                 }};
  return r;
}

const json::Record<OriginalDictationTranscript>& OriginalDictationTranscript::json_record() {
  using R = OriginalDictationTranscript;
  static const json::Record<R> r{"OriginalDictationTranscript",
                                 {
                                     json::required("rawText", &R::raw_text),
                                     json::required("cleanedText", &R::cleaned_text),
                                     json::required("engineId", &R::engine_id),
                                     json::required("insertion", &R::insertion),
                                 }};
  return r;
}

const json::Record<DictationCommandProvenance>& DictationCommandProvenance::json_record() {
  using R = DictationCommandProvenance;
  static const json::Record<R> r{"DictationCommandProvenance",
                                 {json::required("kind", &R::kind), json::required("spokenPhrase", &R::spoken_phrase)}};
  return r;
}

const json::Record<DictationTargetContext>& DictationTargetContext::json_record() {
  using R = DictationTargetContext;
  static const json::Record<R> r{"DictationTargetContext",
                                 {json::required("platform", &R::platform), json::optional("appName", &R::app_name)}};
  return r;
}

// Every optional field but `originalTranscript` is written, as null when none.
const json::Record<DictationMemoryRecord>& DictationMemoryRecord::json_record() {
  using R = DictationMemoryRecord;
  static const json::Record<R> r{
      "DictationMemoryRecord",
      {
          json::optional_defaulted("originalTranscript", &R::original_transcript, Write::unless_empty),
          json::required("schemaVersion", &R::schema_version),
          json::required("id", &R::id),
          json::required("capturedAt", &R::captured_at),
          json::required("rawText", &R::raw_text),
          json::required("cleanedText", &R::cleaned_text),
          json::optional_defaulted("preCommandText", &R::pre_command_text),
          json::defaulted("commandsApplied", &R::commands_applied),
          json::required("durationSecs", &R::duration_secs),
          json::required("engineId", &R::engine_id),
          json::optional("engineDescriptorVersion", &R::engine_descriptor_version),
          json::optional("vocabularyMode", &R::vocabulary_mode),
          json::required("vocabularyUsed", &R::vocabulary_used),
          json::required("destination", &R::destination),
          json::required("insertion", &R::insertion),
          json::optional("targetContext", &R::target_context),
          // The note a dictation was written to lies in the meetings folder, where the pages
          // open it: named as it is, never relative to the data directory.
          json::optional("filePath", &R::file_path),
          json::required("dailyNoteAppended", &R::daily_note_appended),
          json::optional_defaulted<json::OptionalDataPathCodec>("recoveryAudioPath", &R::recovery_audio_path),
      }};
  return r;
}

// ---- New records ------------------------------------------------------------------------------

namespace {

void append_le(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// SipHash-1-3 with both keys zero: ids must be the same in every process.
std::uint64_t siphash13(std::string_view data) { return base::util::siphash13(base::util::SipKey{}, data); }

std::uint64_t record_hash(base::timefmt::Clock::time_point at, const DictationMemoryRecord& r) {
  using namespace std::chrono;
  // Nanoseconds since the epoch fit 64 bits until 2262; past that the instant hashes as 0.
  const auto ns = duration_cast<nanoseconds>(at.time_since_epoch()).count();
  std::string bytes;
  append_le(bytes, static_cast<std::uint64_t>(static_cast<std::int64_t>(ns)));
  bytes += r.cleaned_text;
  bytes.push_back(static_cast<char>(0xff));
  append_le(bytes, std::bit_cast<std::uint64_t>(r.duration_secs));
  bytes += r.engine_id;
  bytes.push_back(static_cast<char>(0xff));
  return siphash13(bytes);
}

}  // namespace

DictationMemoryRecord new_record(DictationMemoryRecord fields, base::timefmt::Clock::time_point at) {
  fields.captured_at = base::timefmt::to_local(at);
  fields.schema_version = 1;
  fields.original_transcript.reset();
  const auto& t = fields.captured_at;
  fields.id = fmt::format("dict-{:04}{:02}{:02}{:02}{:02}{:02}-{:016x}", t.year, t.month, t.day, t.hour, t.minute,
                          t.second, record_hash(at, fields));
  return fields;
}

// ---- The history file ---------------------------------------------------------------------------

json::Read<std::vector<DictationMemoryRecord>> parse_history(std::string_view text) {
  return json::read<std::vector<DictationMemoryRecord>>(text);
}

std::string history_text(const std::vector<DictationMemoryRecord>& records) {
  return json::dump(json::write(records), true);
}

fs::path history_path() { return base::data_dir() / base::data_files::dictation_history; }

namespace {

void newest_first(std::vector<DictationMemoryRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return base::timefmt::to_time_point(a.captured_at) > base::timefmt::to_time_point(b.captured_at);
  });
}

void keep_first(std::vector<DictationMemoryRecord>& records, std::size_t limit) {
  if (limit > 0 && records.size() > limit) records.resize(limit);
}

// The one writer lock of the process. A writer that leaves by an exception may have
// left its work half done, so the lock is then refused to every later writer.
std::mutex history_lock;
bool history_unusable = false;

struct MarkUnusableOnUnwind {
  int exceptions = std::uncaught_exceptions();
  ~MarkUnusableOnUnwind() {
    if (std::uncaught_exceptions() > exceptions) history_unusable = true;
  }
};

// The records of a history's bytes, in file order: white space alone is an empty history.
std::expected<std::vector<DictationMemoryRecord>, IoError> history_records(std::string_view bytes) {
  if (!base::text::valid_utf8(bytes)) return std::unexpected(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  if (base::text::trim_white_space(bytes).empty()) return std::vector<DictationMemoryRecord>{};
  auto records = parse_history(bytes);
  if (!records) return std::unexpected(IoError(IoErrorKind::InvalidData, records.error().text()));
  return std::move(*records);
}

// A history that fails to read, for whatever reason, is set aside before an append,
// so its records are kept rather than written over. Dictated text is private: a data
// directory made here is the owner's alone.
base::util::StateFile<std::vector<DictationMemoryRecord>> history_file(const fs::path& path) {
  return {path,
          {.unreadable = base::util::OnFailure::set_aside, .folder = base::util::MakeFolder::owner_only},
          &history_records,
          &history_text};
}

}  // namespace

std::expected<std::vector<DictationMemoryRecord>, IoError> load_history(const fs::path& path, std::size_t limit) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::vector<DictationMemoryRecord>{};
  auto found = history_file(path).read();
  if (!found.value) return std::unexpected(std::move(found.value.error().error));
  newest_first(*found.value);
  keep_first(*found.value, limit);
  return std::move(*found.value);
}

std::expected<std::vector<DictationMemoryRecord>, IoError> load_recent(std::size_t limit) {
  return load_history(history_path(), limit);
}

std::expected<std::optional<DictationMemoryRecord>, IoError> find_record(std::string_view id) {
  auto records = load_recent(history_limit);
  if (!records) return std::unexpected(records.error());
  for (auto& r : *records)
    if (r.id == id) return std::optional<DictationMemoryRecord>(std::move(r));
  return std::nullopt;
}

namespace {

IoError unavailable() { return IoError(IoErrorKind::Other, "history write unavailable"); }

// The body of a writer under the process's history lock; a writer that left by an
// exception marks the lock unusable for every later one.
template <class Body>
std::expected<void, IoError> under_history_lock(Body&& body) {
  std::lock_guard lock(history_lock);
  if (history_unusable) return std::unexpected(unavailable());
  MarkUnusableOnUnwind guard;
  return body();
}

fs::path recovery_folder_beside(const fs::path& history) { return history.parent_path() / "dictation-recovery"; }

// The history under the held file lock, refusing (not setting aside) one that fails to
// read: a delete or a compare-and-replace must not start from an empty history.
std::expected<std::vector<DictationMemoryRecord>, IoError> read_locked(
    const base::util::StateFile<std::vector<DictationMemoryRecord>>& file, std::size_t limit) {
  auto found = file.read();
  if (!found.value) return std::unexpected(std::move(found.value.error().error));
  newest_first(*found.value);
  keep_first(*found.value, limit);
  return std::move(*found.value);
}

// Retires, in record order, the recordings `before` kept that the history at `path` no
// longer names as stored. The write has happened: failures are reported, not returned.
std::expected<void, IoError> retire_dropped(const fs::path& path, const fs::path& folder,
                                            const std::vector<DictationMemoryRecord>& before) {
  auto after = load_history(path, history_limit);
  if (!after) return std::unexpected(after.error());
  const RecoveryPathSet kept = stored_recovery_audio_paths(*after);
  RecoveryAudioCursor cursor{before};
  while (auto dropped = next_unreferenced_recovery_audio(cursor, kept)) {
    if (auto r = retire_recovery_audio_in(*dropped, folder); !r)
      fmt::print(stderr, "[dictation-memory] could not retire unreferenced recovery audio {}: {}\n", dropped->string(),
                 r.error().text());
  }
  return {};
}

// The upsert under both locks: `record` replaces any of its id, the newest 100 are
// kept, then what they dropped is retired.
std::expected<void, IoError> upsert_locked(const base::util::StateFile<std::vector<DictationMemoryRecord>>& file,
                                           const base::util::StateLock& held, const fs::path& folder,
                                           DictationMemoryRecord record) {
  const fs::path& path = file.path();
  auto loaded = file.load(held);
  if (!loaded) {
    const auto& e = loaded.error();
    if (e.aside)
      spdlog::warn("dictation history {} could not be read ({}) nor set aside ({}); nothing was written",
                   path.string(), e.failure.error.text(), e.aside->text());
    return std::unexpected(e.failure.error);
  }
  if (loaded->kept)
    spdlog::warn("dictation history {} could not be read ({}); kept as {} and started afresh", path.string(),
                 loaded->failure->error.text(), loaded->kept->string());
  auto& records = loaded->value;
  // Only the newest are carried over, as they were read before.
  newest_first(records);
  keep_first(records, history_limit);
  const std::vector<DictationMemoryRecord> before = records;
  std::erase_if(records, [&](const auto& r) { return r.id == record.id; });
  records.insert(records.begin(), std::move(record));
  // Stable, so among records of the same instant the new one stays first.
  newest_first(records);
  keep_first(records, history_limit);
  if (auto r = file.save(records, held); !r) return r;
  return retire_dropped(path, folder, before);
}

IoError changed_error() {
  return IoError(IoErrorKind::Other, "This dictation changed. Refresh it and preview recovery again.");
}

}  // namespace

void DictationMemoryRecord::preserve_original_from(const DictationMemoryRecord& older) {
  original_transcript = older.original_transcript
                            ? *older.original_transcript
                            : OriginalDictationTranscript{older.raw_text, older.cleaned_text, older.engine_id,
                                                          older.insertion};
}

namespace {

// Both absent, or both present with the same components (a repeated or trailing
// separator and an inner "." make no difference).
bool same_components(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
  if (!a || !b) return !a && !b;
  RecoveryPathSet one;
  one.insert(*a);
  return one.contains(*b);
}

}  // namespace

bool same_record(const DictationMemoryRecord& a, const DictationMemoryRecord& b) {
  if (base::timefmt::to_time_point(a.captured_at) != base::timefmt::to_time_point(b.captured_at)) return false;
  if (!same_components(a.file_path, b.file_path) || !same_components(a.recovery_audio_path, b.recovery_audio_path))
    return false;
  // The rest compares as the fields do (numbers by value).
  DictationMemoryRecord rest = a;
  rest.captured_at = b.captured_at;
  rest.file_path = b.file_path;
  rest.recovery_audio_path = b.recovery_audio_path;
  return rest == b;
}

std::expected<void, IoError> write_history_with(const fs::path& path, const fs::path& recovery_folder,
                                                DictationMemoryRecord record) {
  const auto file = history_file(path);
  auto held = file.lock();
  if (!held) return std::unexpected(std::move(held.error()));
  return upsert_locked(file, *held, recovery_folder, std::move(record));
}

std::expected<void, IoError> append_record_to(const fs::path& path, DictationMemoryRecord record) {
  return under_history_lock([&] { return write_history_with(path, recovery_folder_beside(path), std::move(record)); });
}

std::expected<void, IoError> append_record(DictationMemoryRecord record) {
  return append_record_to(history_path(), std::move(record));
}

std::expected<void, IoError> replace_record_if_unchanged_in(const fs::path& path, const fs::path& recovery_folder,
                                                            const DictationMemoryRecord& expected,
                                                            DictationMemoryRecord replacement) {
  return under_history_lock([&]() -> std::expected<void, IoError> {
    if (replacement.id != expected.id) return std::unexpected(changed_error());
    // A missing history holds nothing to compare with; no lock file is made for it.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(changed_error());
    const auto file = history_file(path);
    auto held = file.lock();
    if (!held) return std::unexpected(std::move(held.error()));
    auto records = read_locked(file, history_limit);
    if (!records) return std::unexpected(records.error());
    const auto stored = std::find_if(records->begin(), records->end(), [&](const auto& r) { return r.id == expected.id; });
    if (stored == records->end() || !same_record(*stored, expected)) return std::unexpected(changed_error());
    return upsert_locked(file, *held, recovery_folder, std::move(replacement));
  });
}

std::expected<void, IoError> replace_record_if_unchanged(const DictationMemoryRecord& expected,
                                                         DictationMemoryRecord replacement) {
  return replace_record_if_unchanged_in(history_path(), recovery_folder(), expected, std::move(replacement));
}

std::expected<void, IoError> delete_record_from(const fs::path& path, const fs::path& recovery_folder,
                                                std::string_view id) {
  return under_history_lock([&]() -> std::expected<void, IoError> {
    if (!path.has_parent_path() || path.filename().empty())
      return std::unexpected(IoError(IoErrorKind::Other, "history directory unavailable"));
    // Nothing to delete from: no lock file or folder is made for it.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return {};
    const auto file = history_file(path);
    auto held = file.lock();
    if (!held) return std::unexpected(std::move(held.error()));
    auto records = read_locked(file, 0);
    if (!records) return std::unexpected(records.error());
    const auto found = std::find_if(records->begin(), records->end(), [&](const auto& r) { return r.id == id; });
    if (found == records->end()) return {};
    const std::optional<fs::path> audio = found->recovery_audio_path;
    records->erase(found);
    if (audio && !stored_recovery_audio_paths(*records).contains(*audio)) {
      // A refusal here keeps the record: the history is not written.
      if (auto r = retire_recovery_audio_in(*audio, recovery_folder); !r) return r;
    }
    return file.save(*records, *held);
  });
}

std::expected<void, IoError> delete_record(std::string_view id) {
  return delete_record_from(history_path(), recovery_folder(), id);
}

}  // namespace orvane::dictation::dictation_memory
