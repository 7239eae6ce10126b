// Opening the correction store for writing and recording one confirmation bound to
// the meeting file's exact bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/graph/overlays.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::graph::overlays {

namespace fs = std::filesystem;
using storage::sqlite::Connection;

namespace {

constexpr std::string_view schema_batch = R"sql(
CREATE TABLE IF NOT EXISTS overlays (
  id INTEGER PRIMARY KEY,
  entity_key TEXT NOT NULL,
  overlay_type TEXT NOT NULL,
  value TEXT NOT NULL,
  confidence TEXT NOT NULL,
  source TEXT NOT NULL,
  reversible_to TEXT,
  note TEXT,
  created_at TEXT NOT NULL,
  source_sha256 TEXT,
  UNIQUE(entity_key, overlay_type)
);
CREATE INDEX IF NOT EXISTS idx_overlays_entity_key ON overlays(entity_key);
CREATE INDEX IF NOT EXISTS idx_overlays_type ON overlays(overlay_type);
)sql";

constexpr std::size_t max_text_chars = 160;
// The meeting file is read whole to bind the confirmation to its bytes.
constexpr std::uint64_t source_budget = 16u << 20;
constexpr auto source_deadline = std::chrono::seconds(5);

constexpr std::string_view invalid_text =
    "Use a speaker label and a name of 1–160 characters without line breaks or control characters.";

std::unexpected<OverlayError> refuse_store(std::string_view message, IoErrorKind kind = IoErrorKind::Other) {
  return std::unexpected(OverlayError(IoError(kind, std::string(message))));
}

bool control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// At most 160 scalar values, none of them a control character.
bool acceptable_text(std::string_view text) {
  if (!base::text::valid_utf8(text) || base::text::count_chars(text) > max_text_chars) return false;
  for (std::size_t at = 0; at < text.size();) {
    const auto scalar = base::text::decode(text, at);
    if (control(scalar.value)) return false;
    at += scalar.size;
  }
  return true;
}

bool valid_label(std::string_view label) {
  return acceptable_text(label) && !base::text::trim_white_space(label).empty();
}

std::string hex(const storage::policy_fs::Sha256& digest) {
  std::string out;
  out.reserve(64);
  for (auto byte : digest) fmt::format_to(std::back_inserter(out), "{:02x}", byte);
  return out;
}

std::expected<struct stat, IoError> status_of(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last_os_error());
  return st;
}

std::expected<struct stat, IoError> own_store_status(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::last_os_error());
  return st;
}

// The meeting file's bytes a confirmation is bound to: their SHA-256, and the digest of
// the label's lines in them.
struct BoundSource {
  std::string revision;
  std::optional<std::string> lines;
  std::optional<std::string> identity;
};

// The meeting file as one unchanged regular file, never through a link.
OverlayResult<BoundSource> bind_source_revision(const fs::path& meeting_path, std::string_view label) {
  auto before = own_store_status(meeting_path);
  if (!before) return std::unexpected(before.error());
  if (!S_ISREG(before->st_mode)) return refuse_store("speaker correction source is not a regular file");
  const base::util::UniqueFd file(::open(meeting_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::unexpected(IoError::last_os_error());
  auto first = status_of(file.get());
  if (!first) return std::unexpected(first.error());
  const auto deadline = std::chrono::steady_clock::now() + source_deadline;
  auto bytes = storage::policy_fs::read_text_bounded_at(file.get(), source_budget, deadline);
  if (!bytes) return std::unexpected(bytes.error());
  auto second = status_of(file.get());
  if (!second) return std::unexpected(second.error());
  auto after = own_store_status(meeting_path);
  if (!after) return std::unexpected(after.error());
  using storage::policy_fs::same_identity;
  if (!same_identity(*first, *second) || !same_identity(*first, *after) || first->st_size != second->st_size)
    return refuse_store("speaker correction source changed while binding");
  auto digest = storage::policy_fs::sha256_of(*bytes);
  if (!digest) return std::unexpected(digest.error());
  return BoundSource{hex(*digest), speakers::overlays::speaker_lines_digest(*bytes, label),
                     speakers::overlays::note_identity_digest(*bytes)};
}

OverlayResult<bool> has_column(Connection& db, std::string_view column) {
  auto info = db.prepare("PRAGMA table_info(overlays)");
  if (!info) return std::unexpected(info.error());
  for (;;) {
    auto row = info->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    if (info->column_text(1) == column) return true;
  }
}

std::optional<std::string> optional_text(const storage::sqlite::Statement& q, int column) {
  return q.is_null(column) ? std::nullopt : std::optional(q.column_text(column));
}

struct StoredRow {
  std::string value;
  std::optional<std::string> reversible_to;
};

// The row of this key confirmed on exactly these bytes, if any.
OverlayResult<std::optional<StoredRow>> row_on_same_content(Connection& db, std::string_view key,
                                                            std::string_view revision) {
  auto q = db.prepare(
      "SELECT value, reversible_to FROM overlays WHERE entity_key = ?1 AND overlay_type = 'speaker' "
      "AND source_sha256 = ?2");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, key); !b) return std::unexpected(b.error());
  if (auto b = q->bind(2, revision); !b) return std::unexpected(b.error());
  auto row = q->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  return StoredRow{q->column_text(0), optional_text(*q, 1)};
}

// `type` is 'speaker' for the confirmation, 'speaker_lines' for the digest of the lines
// it was made on and 'speaker_note' for the identity of the note it was made on (read
// beside it; every reader of confirmations passes these rows over).
OverlayResult<void> upsert(Connection& db, std::string_view type, const std::string& key, const std::string& name,
                           const std::optional<std::string>& reversible_to, const std::optional<std::string>& note,
                           const std::string& created_at, const std::string& revision) {
  auto q = db.prepare(
      "INSERT INTO overlays (entity_key, overlay_type, value, confidence, source, reversible_to, note, created_at, "
      "source_sha256) VALUES (?1, ?7, ?2, 'high', 'manual', ?3, ?4, ?5, ?6) "
      "ON CONFLICT(entity_key, overlay_type) DO UPDATE SET value = excluded.value, "
      "confidence = excluded.confidence, source = excluded.source, reversible_to = excluded.reversible_to, "
      "note = excluded.note, created_at = excluded.created_at, source_sha256 = excluded.source_sha256");
  if (!q) return std::unexpected(q.error());
  for (auto bound : {q->bind(1, std::string_view(key)), q->bind(2, std::string_view(name)), q->bind(3, reversible_to),
                     q->bind(4, note), q->bind(5, std::string_view(created_at)), q->bind(6, std::string_view(revision)),
                     q->bind(7, type)})
    if (!bound) return std::unexpected(bound.error());
  if (auto ran = q->run(); !ran) return std::unexpected(ran.error());
  return {};
}

}  // namespace

OverlayResult<Connection> open_store(const fs::path& store_path) {
  auto resolved = resolve_store_path(store_path);
  if (!resolved) return std::unexpected(resolved.error());
  // The file exists 0600 before SQLite opens it, so it never has SQLite's default mode.
  if (auto file = ensure_private_file(*resolved); !file) return std::unexpected(file.error());
  auto db = Connection::open(*resolved, busy_timeout_ms);
  if (!db) return std::unexpected(db.error());
  if (auto modes = db->exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"); !modes)
    return std::unexpected(modes.error());
  if (auto schema = db->exec(std::string(schema_batch)); !schema) return std::unexpected(schema.error());
  auto migrated = has_column(*db, "source_sha256");
  if (!migrated) return std::unexpected(migrated.error());
  if (!*migrated)
    if (auto added = db->exec("ALTER TABLE overlays ADD COLUMN source_sha256 TEXT"); !added)
      return std::unexpected(added.error());
  if (auto files = verify_store_files(*resolved); !files) return std::unexpected(files.error());
  return std::move(*db);
}

std::optional<std::string_view> confirmation_refused(std::string_view speaker_label, std::string_view name) {
  const std::string trimmed = base::text::valid_utf8(name) ? std::string(base::text::trim_white_space(name)) : "";
  if (trimmed.empty() || !acceptable_text(trimmed) || !valid_label(speaker_label)) return invalid_text;
  return std::nullopt;
}

OverlayResult<SpeakerConfirmation> write_speaker_confirmation_at(const fs::path& store_path, const fs::path& meeting_path,
                                                                 std::string_view speaker_label, std::string_view name,
                                                                 const std::optional<std::string>& previous_name,
                                                                 const std::optional<std::string>& note) {
  if (auto refused = confirmation_refused(speaker_label, name)) return refuse_store(*refused, IoErrorKind::InvalidInput);
  const std::string trimmed(base::text::trim_white_space(name));

  auto source = bind_source_revision(meeting_path, speaker_label);
  if (!source) return std::unexpected(source.error());
  const std::string& revision = source->revision;

  SpeakerConfirmation written;
  {
    auto db = open_store(store_path);
    if (!db) return std::unexpected(db.error());
    // The write lock first: a second confirmation at the same moment sees this one's row.
    auto tx = storage::sqlite::ImmediateTransaction::begin(*db);
    if (!tx) return std::unexpected(tx.error());
    const std::string created_at = base::timefmt::format_rfc3339(base::timefmt::to_utc(base::timefmt::Clock::now()));
    const std::string key = entity_key(meeting_path, speaker_label);
    auto stored = row_on_same_content(*db, key, revision);
    if (!stored) return std::unexpected(stored.error());
    // Undoing must restore what the user saw before the first of these confirmations,
    // not an earlier confirmation of the same name.
    std::optional<std::string> reversible_to = previous_name;
    if (*stored) reversible_to = (*stored)->value != trimmed ? std::optional((*stored)->value) : (*stored)->reversible_to;
    if (auto put = upsert(*db, "speaker", key, trimmed, reversible_to, note, created_at, revision); !put)
      return std::unexpected(put.error());
    // The lines and note rows are bound to the same bytes: one left from an earlier
    // confirmation is bound to others and read as none.
    for (const auto& [type, value] : {std::pair{"speaker_lines", &source->lines}, std::pair{"speaker_note", &source->identity}})
      if (*value)
        if (auto put = upsert(*db, type, key, **value, std::nullopt, std::nullopt, created_at, revision); !put)
          return std::unexpected(put.error());
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    written = SpeakerConfirmation{canonical_meeting_path(meeting_path), std::string(speaker_label), trimmed, created_at,
                                  reversible_to, note, revision};
    written.lines_sha256 = source->lines;
    written.note_identity = source->identity;
  }
  // The row is committed; a sidecar left with the wrong mode is still reported.
  if (auto files = verify_store_files(store_path); !files) return std::unexpected(files.error());
  return written;
}

OverlayResult<SpeakerConfirmation> write_speaker_confirmation(const fs::path& meeting_path, std::string_view speaker_label,
                                                              std::string_view name,
                                                              const std::optional<std::string>& previous_name,
                                                              const std::optional<std::string>& note) {
  return write_speaker_confirmation_at(default_store_path(), meeting_path, speaker_label, name, previous_name, note);
}

}  // namespace orvane::graph::overlays
