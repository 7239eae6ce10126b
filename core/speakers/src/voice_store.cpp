#include "orvane/speakers/voice_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <sqlite3.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/knowledge/slug.hpp"
#include "orvane/speakers/diarize_embedding.hpp"

#include "voice_store_steps.hpp"
#include "voice_store_triggers.hpp"

namespace orvane::speakers::voice {

namespace {

constexpr int busy_timeout_ms = 5000;

namespace fs = std::filesystem;

constexpr std::string_view schema_batch = R"sql(
CREATE TABLE IF NOT EXISTS voice_profiles (
  id INTEGER PRIMARY KEY,
  person_slug TEXT UNIQUE NOT NULL,
  name TEXT NOT NULL,
  embedding BLOB NOT NULL,
  enrolled_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  sample_count INTEGER DEFAULT 1,
  source TEXT NOT NULL,
  model_version TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS voice_samples (
  id INTEGER PRIMARY KEY,
  person_slug TEXT NOT NULL,
  name TEXT NOT NULL,
  embedding BLOB NOT NULL,
  embedding_dim INTEGER NOT NULL,
  model_id TEXT NOT NULL,
  normalization TEXT NOT NULL DEFAULT 'l2',
  trust_class TEXT NOT NULL,
  meeting_path TEXT,
  sidecar_speaker TEXT,
  capture_source TEXT,
  speech_seconds REAL NOT NULL DEFAULT 0,
  segment_count INTEGER NOT NULL DEFAULT 0,
  quality_json TEXT,
  similarity REAL,
  top2_margin REAL,
  threshold_version TEXT,
  sensitivity TEXT NOT NULL DEFAULT 'normal',
  created_at TEXT NOT NULL,
  revoked_at TEXT
);
CREATE TABLE IF NOT EXISTS voice_active_profiles (
  person_slug TEXT NOT NULL,
  model_id TEXT NOT NULL,
  name TEXT NOT NULL,
  embedding BLOB NOT NULL,
  embedding_dim INTEGER NOT NULL,
  sample_count INTEGER NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (person_slug, model_id)
);
CREATE INDEX IF NOT EXISTS idx_voice_samples_slug_model ON voice_samples(person_slug, model_id);
CREATE TRIGGER IF NOT EXISTS voice_samples_prevent_delete BEFORE DELETE ON voice_samples
BEGIN SELECT RAISE(ABORT, 'voice samples are immutable'); END;
CREATE TRIGGER IF NOT EXISTS voice_samples_prevent_rerevoke BEFORE UPDATE OF revoked_at ON voice_samples
WHEN NEW.revoked_at IS NULL OR OLD.revoked_at IS NOT NULL
BEGIN SELECT RAISE(ABORT, 'voice sample revocation is immutable'); END;
)sql";

constexpr std::string_view migration_marker = R"({"migration":"legacy-profile-sync-v1"})";

constexpr std::array<std::string_view, 5> trust_class_texts = {"manual", "manually_confirmed", "source_candidate",
                                                               "voicematch_candidate", "call_ui_learned"};

std::string now() { return base::timefmt::rfc3339_now(); }

// Owner-only whatever the umask: the file is made 0600 before SQLite opens it, and an
// existing database with its -wal and -shm is narrowed to 0600.
std::expected<void, IoError> prepare_private_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno != EEXIST) return std::unexpected(IoError::last_os_error());
  return {};
}

VoiceResult<void> migrate(storage::sqlite::Connection& db) {
  if (auto e = db.exec(std::string(schema_batch)); !e) return std::unexpected(e.error());
  // The columns are read under the write lock, so two first users cannot both add one.
  auto tx = storage::sqlite::ImmediateTransaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  auto info = db.prepare("PRAGMA table_info(voice_samples)");
  if (!info) return std::unexpected(info.error());
  std::vector<std::string> columns;
  for (;;) {
    auto row = info->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    columns.push_back(info->column_text(1));
  }
  const std::array<std::pair<std::string_view, std::string_view>, 3> added = {{
      {"is_self", "ALTER TABLE voice_samples ADD COLUMN is_self INTEGER NOT NULL DEFAULT 0;"},
      {"origin_app", "ALTER TABLE voice_samples ADD COLUMN origin_app TEXT;"},
      {"meeting_title", "ALTER TABLE voice_samples ADD COLUMN meeting_title TEXT;"},
  }};
  for (const auto& [name, sql] : added) {
    if (std::find(columns.begin(), columns.end(), name) != columns.end()) continue;
    if (auto e = db.exec(std::string(sql)); !e) return std::unexpected(e.error());
  }
  if (auto e = db.exec("DROP TRIGGER IF EXISTS voice_samples_prevent_content_update;"); !e) return std::unexpected(e.error());
  if (auto e = db.exec(std::string(voice_sample_triggers)); !e) return std::unexpected(e.error());
  if (auto e = tx->commit(); !e) return std::unexpected(e.error());
  return {};
}

// A new file can meet its first users together. Switching it to WAL and creating the
// schema may then find another connection half-way, where SQLite answers "locked"
// without waiting for its busy timeout; both steps are idempotent, so they are tried
// again until the same five seconds have passed.
VoiceResult<void> set_up_with_patience(storage::sqlite::Connection& db) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms);
  for (;;) {
    VoiceResult<void> set = [&]() -> VoiceResult<void> {
      if (auto e = db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !e) return std::unexpected(e.error());
      return migrate(db);
    }();
    const auto* failure = set ? nullptr : std::get_if<VoiceError::Sqlite>(&set.error().value);
    const int primary = failure ? (failure->error.code & 0xff) : 0;
    if (set || (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= until)
      return set;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}


template <class T>
VoiceResult<void> ok(const storage::sqlite::Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

VoiceResult<void> delete_active(storage::sqlite::Connection& db, std::string_view slug, std::string_view model_id) {
  auto del = db.prepare("DELETE FROM voice_active_profiles WHERE person_slug = ?1 AND model_id = ?2");
  if (!del) return std::unexpected(del.error());
  if (auto e = del->bind(1, slug); !e) return std::unexpected(e.error());
  if (auto e = del->bind(2, model_id); !e) return std::unexpected(e.error());
  return ok(del->run());
}

struct LiveSample {
  std::int64_t id;
  std::string name;
  std::vector<float> embedding;
  std::int64_t dim;
};

std::vector<float> centroid(const std::vector<const LiveSample*>& samples, std::size_t dim) {
  std::vector<double> sum(dim, 0.0);
  for (const LiveSample* s : samples) {
    for (std::size_t k = 0; k < dim && k < s->embedding.size(); ++k) sum[k] += s->embedding[k];
  }
  std::vector<float> out(dim);
  for (std::size_t k = 0; k < dim; ++k) out[k] = static_cast<float>(sum[k] / static_cast<double>(samples.size()));
  return out;
}

}  // namespace

std::string VoiceError::text() const {
  if (const auto* s = std::get_if<Sqlite>(&value)) return fmt::format("SQLite error: {}", s->error.message);
  if (const auto* io = std::get_if<Io>(&value)) return fmt::format("IO error: {}", io->error.text());
  if (const auto* clip = std::get_if<ClipRejected>(&value)) return fmt::format("voice clip rejected: {}", clip->message);
  return std::get<Other>(value).message;
}

std::string_view trust_class_text(TrustClass t) { return trust_class_texts[static_cast<std::size_t>(t)]; }

fs::path db_path() { return base::data_dir() / "voices.db"; }

VoiceResult<storage::sqlite::Connection> open_db() { return open_db_at(db_path()); }

VoiceResult<storage::sqlite::Connection> open_db_at(const fs::path& path) {
  if (auto dir = base::ensure_data_dir_for(path); !dir) return std::unexpected(dir.error());
  if (auto made = prepare_private_file(path); !made) return std::unexpected(made.error());
  storage::sqlite::narrow_store_files(path);
  auto db = storage::sqlite::Connection::open(path, busy_timeout_ms);
  if (!db) return std::unexpected(db.error());
  if (auto set = set_up_with_patience(*db); !set) return std::unexpected(set.error());
  storage::sqlite::narrow_store_files(path);
  return std::move(*db);
}

std::string person_slug(std::string_view name) { return knowledge::slugify(name); }

std::vector<std::byte> embedding_blob(const std::vector<float>& embedding) {
  std::vector<std::byte> out(embedding.size() * 4);
  for (std::size_t i = 0; i < embedding.size(); ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(embedding[i]);
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<std::byte>((bits >> (8 * b)) & 0xff);
  }
  return out;
}

std::vector<float> embedding_from_blob(std::span<const std::byte> blob) {
  std::vector<float> out(blob.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= std::uint32_t{std::to_integer<std::uint8_t>(blob[i * 4 + b])} << (8 * b);
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

VoiceResult<std::vector<VoiceProfileSummary>> list_profiles(storage::sqlite::Connection& db) {
  auto q = db.prepare(
      "SELECT person_slug, name, enrolled_at, updated_at, sample_count, source, model_version FROM voice_profiles "
      "ORDER BY updated_at DESC");
  if (!q) return std::unexpected(q.error());
  std::vector<VoiceProfileSummary> out;
  for (;;) {
    auto row = q->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto count = column_u32(*q, 4, "sample_count");
    if (!count) return std::unexpected(count.error());
    out.push_back({q->column_text(0), q->column_text(1), q->column_text(2), q->column_text(3), *count,
                   q->column_text(5), q->column_text(6)});
  }
}

VoiceResult<std::vector<ActiveVoiceProfile>> list_active_profiles(storage::sqlite::Connection& db, std::string_view model_id) {
  auto q = db.prepare(
      "SELECT person_slug, model_id, name, embedding, embedding_dim, sample_count FROM voice_active_profiles "
      "WHERE model_id = ?1 ORDER BY person_slug ASC");
  if (!q) return std::unexpected(q.error());
  if (auto e = q->bind(1, model_id); !e) return std::unexpected(e.error());
  std::vector<ActiveVoiceProfile> out;
  for (;;) {
    auto row = q->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    const std::int64_t dim = q->column_int64(4);
    if (dim < 0) return std::unexpected(storage::sqlite::Error{0, fmt::format("Integer {} out of range at index 4", dim)});
    out.push_back({q->column_text(0), q->column_text(1), q->column_text(2), embedding_from_blob(q->column_blob(3)),
                   static_cast<std::size_t>(dim), static_cast<std::uint32_t>(q->column_int64(5))});
  }
}

VoiceResult<std::optional<ActiveVoiceProfile>> recompute_active_profile(storage::sqlite::Connection& db, std::string_view slug,
                                                                        std::string_view model_id) {
  if (model_id == "unknown") {
    if (auto d = delete_active(db, slug, model_id); !d) return std::unexpected(d.error());
    return std::nullopt;
  }
  auto q = db.prepare(
      "SELECT id, name, embedding, embedding_dim FROM voice_samples WHERE person_slug = ?1 AND model_id = ?2 "
      "AND revoked_at IS NULL ORDER BY id ASC");
  if (!q) return std::unexpected(q.error());
  if (auto e = q->bind(1, slug); !e) return std::unexpected(e.error());
  if (auto e = q->bind(2, model_id); !e) return std::unexpected(e.error());
  std::vector<LiveSample> samples;
  for (;;) {
    auto row = q->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    samples.push_back({q->column_int64(0), q->column_text(1), embedding_from_blob(q->column_blob(2)), q->column_int64(3)});
  }
  if (samples.empty()) {
    if (auto d = delete_active(db, slug, model_id); !d) return std::unexpected(d.error());
    return std::nullopt;
  }

  // The dominant dimension: most samples, then the older first sample.
  std::map<std::int64_t, std::pair<std::size_t, std::int64_t>> dims;
  for (const LiveSample& s : samples) {
    auto [it, fresh] = dims.try_emplace(s.dim, 0, s.id);
    ++it->second.first;
    it->second.second = std::min(it->second.second, s.id);
  }
  const auto dominant = std::max_element(dims.begin(), dims.end(), [](const auto& a, const auto& b) {
    if (a.second.first != b.second.first) return a.second.first < b.second.first;
    return a.second.second > b.second.second;
  });
  const std::int64_t d = dominant->first;
  if (d < 0) return std::unexpected(VoiceError::Other{"voice embedding dimension exceeds SQLite INTEGER"});
  const auto dim = static_cast<std::size_t>(d);
  std::vector<const LiveSample*> kept;
  for (const LiveSample& s : samples) {
    if (s.dim == d) kept.push_back(&s);
  }
  const std::vector<float> first = centroid(kept, dim);
  std::vector<const LiveSample*> accepted;
  const LiveSample* best = nullptr;
  float best_sim = -std::numeric_limits<float>::infinity();
  for (const LiveSample* s : kept) {
    const float sim = speakers::diarize::cosine_similarity(s->embedding, first);
    if (sim >= 0.5f) accepted.push_back(s);
    if (best == nullptr || sim > best_sim) {
      best = s;
      best_sim = sim;
    }
  }
  if (accepted.empty()) accepted.push_back(best);
  if (accepted.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(VoiceError::Other{"voice sample count exceeds u32"});
  }
  ActiveVoiceProfile profile{std::string(slug), std::string(model_id), accepted.back()->name, centroid(accepted, dim),
                             dim, static_cast<std::uint32_t>(accepted.size())};

  auto up = db.prepare(
      "INSERT INTO voice_active_profiles (person_slug, model_id, name, embedding, embedding_dim, sample_count, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(person_slug, model_id) DO UPDATE SET "
      "name = excluded.name, embedding = excluded.embedding, embedding_dim = excluded.embedding_dim, "
      "sample_count = excluded.sample_count, updated_at = excluded.updated_at");
  if (!up) return std::unexpected(up.error());
  const std::vector<std::byte> blob = embedding_blob(profile.embedding);
  for (auto r : {up->bind(1, std::string_view(profile.person_slug)), up->bind(2, std::string_view(profile.model_id)),
                 up->bind(3, std::string_view(profile.name)), up->bind_blob(4, blob),
                 up->bind(5, static_cast<std::int64_t>(dim)), up->bind(6, std::int64_t{profile.sample_count}),
                 up->bind(7, std::string_view(now()))}) {
    if (!r) return std::unexpected(r.error());
  }
  if (auto r = up->run(); !r) return std::unexpected(r.error());
  return profile;
}

namespace {

// `raw_blob` keeps a legacy blob byte for byte, odd trailing bytes included, so a later
// sync finds its sample identical.
VoiceResult<std::int64_t> insert_row(storage::sqlite::Connection& db, const NewVoiceSample& s, const VoiceSampleIdentity& id,
                                     std::optional<std::span<const std::byte>> raw_blob = std::nullopt) {
  auto ins = db.prepare(
      "INSERT INTO voice_samples (person_slug, name, embedding, embedding_dim, model_id, normalization, trust_class, "
      "meeting_path, sidecar_speaker, capture_source, speech_seconds, segment_count, quality_json, similarity, "
      "top2_margin, threshold_version, sensitivity, created_at, is_self, origin_app, meeting_title) VALUES "
      "(?1, ?2, ?3, ?4, ?5, 'l2', ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)");
  if (!ins) return std::unexpected(ins.error());
  const std::vector<std::byte> encoded = raw_blob ? std::vector<std::byte>() : embedding_blob(s.embedding);
  const std::span<const std::byte> blob = raw_blob ? *raw_blob : std::span<const std::byte>(encoded);
  const std::string created = s.created_at.value_or(now());
  for (auto r : {ins->bind(1, std::string_view(s.person_slug)), ins->bind(2, std::string_view(s.name)),
                 ins->bind_blob(3, blob), ins->bind(4, static_cast<std::int64_t>(s.embedding.size())),
                 ins->bind(5, std::string_view(s.model_id)), ins->bind(6, trust_class_text(s.trust_class)),
                 ins->bind(7, s.meeting_path), ins->bind(8, s.sidecar_speaker), ins->bind(9, s.capture_source),
                 ins->bind(10, s.speech_seconds), ins->bind(11, s.segment_count), ins->bind(12, s.quality_json),
                 ins->bind(13, s.similarity), ins->bind(14, s.top2_margin), ins->bind(15, s.threshold_version),
                 ins->bind(16, std::string_view(s.sensitivity)), ins->bind(17, std::string_view(created)),
                 ins->bind(18, std::int64_t{id.is_self ? 1 : 0}), ins->bind(19, id.origin_app),
                 ins->bind(20, id.meeting_title)}) {
    if (!r) return std::unexpected(r.error());
  }
  if (auto r = ins->run(); !r) return std::unexpected(r.error());
  return db.last_insert_rowid();
}

}  // namespace

VoiceResult<std::int64_t> insert_voice_sample_within(storage::sqlite::Connection& db, const NewVoiceSample& sample,
                                                     const VoiceSampleIdentity& identity) {
  auto id = insert_row(db, sample, identity);
  if (!id) return id;
  if (auto p = recompute_active_profile(db, sample.person_slug, sample.model_id); !p) return std::unexpected(p.error());
  return id;
}

VoiceResult<std::int64_t> insert_voice_sample_with_identity(storage::sqlite::Connection& db, const NewVoiceSample& sample,
                                                            const VoiceSampleIdentity& identity) {
  auto tx = storage::sqlite::ImmediateTransaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  auto id = insert_voice_sample_within(db, sample, identity);
  if (!id) return id;
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return id;
}

VoiceResult<std::uint64_t> purge_voice_person_within(storage::sqlite::Connection& db, std::string_view slug) {
  if (auto e = db.exec("DROP TRIGGER IF EXISTS voice_samples_prevent_delete; DROP TRIGGER IF EXISTS "
                       "voice_samples_prevent_content_update; DROP TRIGGER IF EXISTS voice_samples_prevent_rerevoke;");
      !e) {
    return std::unexpected(e.error());
  }
  std::uint64_t deleted = 0;
  for (const char* sql : {"DELETE FROM voice_samples WHERE person_slug = ?1",
                          "DELETE FROM voice_active_profiles WHERE person_slug = ?1",
                          "DELETE FROM voice_profiles WHERE person_slug = ?1"}) {
    auto del = db.prepare(sql);
    if (!del) return std::unexpected(del.error());
    if (auto e = del->bind(1, slug); !e) return std::unexpected(e.error());
    if (auto e = del->run(); !e) return std::unexpected(e.error());
    if (std::string_view(sql).find("active") == std::string_view::npos) deleted += static_cast<std::uint64_t>(db.changes());
  }
  if (auto e = db.exec(std::string(voice_sample_triggers)); !e) return std::unexpected(e.error());
  return deleted;
}

VoiceResult<void> overwrite_deleted_rows(storage::sqlite::Connection& db) {
  // Deleted rows are overwritten in place, so the voiceprints do not survive in free
  // pages once the log is checkpointed.
  if (auto e = db.exec("PRAGMA secure_delete=ON;"); !e) return std::unexpected(e.error());
  return {};
}

VoiceResult<void> checkpoint(storage::sqlite::Connection& db) {
  if (auto e = db.exec("PRAGMA wal_checkpoint(TRUNCATE);"); !e) return std::unexpected(e.error());
  return {};
}

VoiceResult<std::uint64_t> purge_voice_person(storage::sqlite::Connection& db, std::string_view slug) {
  if (auto e = overwrite_deleted_rows(db); !e) return std::unexpected(e.error());
  auto tx = storage::sqlite::ImmediateTransaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  auto deleted = purge_voice_person_within(db, slug);
  if (!deleted) return deleted;
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  if (auto e = checkpoint(db); !e) return std::unexpected(e.error());
  return deleted;
}

VoiceResult<std::uint64_t> migrate_legacy_profiles(storage::sqlite::Connection& db) {
  auto tx = storage::sqlite::ImmediateTransaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  struct Legacy {
    std::string slug, name;
    std::vector<std::byte> blob;
    std::string enrolled_at, updated_at, source, model_version;
  };
  std::vector<Legacy> rows;
  {
    auto q = db.prepare("SELECT person_slug, name, embedding, enrolled_at, updated_at, source, model_version "
                        "FROM voice_profiles ORDER BY id ASC");
    if (!q) return std::unexpected(q.error());
    for (;;) {
      auto row = q->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      const auto blob = q->column_blob(2);
      rows.push_back({q->column_text(0), q->column_text(1), std::vector<std::byte>(blob.begin(), blob.end()),
                      q->column_text(3), q->column_text(4), q->column_text(5), q->column_text(6)});
    }
  }
  std::uint64_t migrated = 0;
  for (const Legacy& l : rows) {
    const std::string model_id = l.blob.size() % 4 == 0 ? l.model_version : "unknown";
    struct Found {
      std::int64_t id;
      std::string name;
      std::vector<std::byte> blob;
      std::string model_id;
      std::optional<std::string> capture_source;
    };
    std::vector<Found> found;
    {
      auto q = db.prepare(
          "SELECT id, name, embedding, model_id, capture_source FROM voice_samples WHERE person_slug = ?1 AND "
          "trust_class = 'manual' AND revoked_at IS NULL AND (quality_json = ?2 OR (created_at = ?3 AND "
          "quality_json IS NULL)) ORDER BY id ASC");
      if (!q) return std::unexpected(q.error());
      for (auto r : {q->bind(1, std::string_view(l.slug)), q->bind(2, migration_marker),
                     q->bind(3, std::string_view(l.enrolled_at))}) {
        if (!r) return std::unexpected(r.error());
      }
      for (;;) {
        auto row = q->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        const auto blob = q->column_blob(2);
        found.push_back({q->column_int64(0), q->column_text(1), std::vector<std::byte>(blob.begin(), blob.end()),
                         q->column_text(3),
                         q->is_null(4) ? std::nullopt : std::optional<std::string>(q->column_text(4))});
      }
    }
    const bool in_sync = found.size() == 1 && found[0].name == l.name && found[0].blob == l.blob &&
                         found[0].model_id == model_id && found[0].capture_source == l.source;
    if (!in_sync) {
      const std::string revoked_at = now();
      std::vector<std::string> touched;
      for (const Found& f : found) {
        auto rev = db.prepare("UPDATE voice_samples SET revoked_at = ?1 WHERE id = ?2");
        if (!rev) return std::unexpected(rev.error());
        if (auto e = rev->bind(1, std::string_view(revoked_at)); !e) return std::unexpected(e.error());
        if (auto e = rev->bind(2, f.id); !e) return std::unexpected(e.error());
        if (auto e = rev->run(); !e) return std::unexpected(e.error());
        touched.push_back(f.model_id);
      }
      NewVoiceSample s;
      s.person_slug = l.slug;
      s.name = l.name;
      s.embedding = embedding_from_blob(l.blob);
      s.model_id = model_id;
      s.capture_source = l.source;
      s.quality_json = std::string(migration_marker);
      s.created_at = l.updated_at;
      auto id = insert_row(db, s, {}, std::span<const std::byte>(l.blob));
      if (!id) return std::unexpected(id.error());
      ++migrated;
      for (const std::string& m : touched) {
        if (auto p = recompute_active_profile(db, l.slug, m); !p) return std::unexpected(p.error());
      }
    }
    if (auto p = recompute_active_profile(db, l.slug, model_id); !p) return std::unexpected(p.error());
  }
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return migrated;
}

}  // namespace orvane::speakers::voice
