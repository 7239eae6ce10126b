#include "orvane/speakers/voice_profiles.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/timefmt.hpp"

#include "voice_store_steps.hpp"

namespace orvane::speakers::voice {

namespace {

template <class T>
VoiceResult<void> checked(const storage::sqlite::Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

std::optional<float> optional_float(const storage::sqlite::Statement& q, int column) {
  if (q.is_null(column)) return std::nullopt;
  return static_cast<float>(q.column_double(column));
}

VoiceResult<std::vector<StoredVoiceProfile>> read_stored(storage::sqlite::Statement& q) {
  std::vector<StoredVoiceProfile> out;
  for (;;) {
    auto row = q.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto count = column_u32(q, 3, "sample_count");
    if (!count) return std::unexpected(count.error());
    out.push_back({q.column_text(0), q.column_text(1), embedding_from_blob(q.column_blob(2)), *count});
  }
}

// Runs `sql` with the slug as ?1 and returns the rows it changed.
VoiceResult<std::uint64_t> change_for_slug(storage::sqlite::Connection& db, const char* sql, std::string_view slug,
                                           std::optional<std::string_view> time = std::nullopt) {
  auto q = db.prepare(sql);
  if (!q) return std::unexpected(q.error());
  if (auto e = q->bind(1, slug); !e) return std::unexpected(e.error());
  if (time)
    if (auto e = q->bind(2, *time); !e) return std::unexpected(e.error());
  if (auto e = q->run(); !e) return std::unexpected(e.error());
  return static_cast<std::uint64_t>(db.changes());
}

// The samples of one active profile, the newest first, as the listings read them.
constexpr std::string_view same_profile = "s.person_slug = a.person_slug AND s.model_id = a.model_id";

}  // namespace

VoiceResult<std::uint32_t> column_u32(const storage::sqlite::Statement& q, int column, std::string_view name) {
  if (q.is_null(column))
    return std::unexpected(
        storage::sqlite::Error{0, fmt::format("Invalid column type Null at index: {}, name: {}", column, name)});
  const std::int64_t value = q.column_int64(column);
  if (value < 0 || value > std::int64_t{std::numeric_limits<std::uint32_t>::max()})
    return std::unexpected(storage::sqlite::Error{0, fmt::format("Integer {} out of range at index {}", value, column)});
  return static_cast<std::uint32_t>(value);
}

VoiceResult<void> save_profile(storage::sqlite::Connection& db, std::string_view slug, std::string_view name,
                               const std::vector<float>& embedding, std::string_view source,
                               std::string_view model_version) {
  auto up = db.prepare(
      "INSERT INTO voice_profiles (person_slug, name, embedding, enrolled_at, updated_at, sample_count, source, "
      "model_version) VALUES (?1, ?2, ?3, ?4, ?4, 1, ?5, ?6) ON CONFLICT(person_slug) DO UPDATE SET "
      "name = excluded.name, embedding = excluded.embedding, updated_at = excluded.updated_at, "
      "sample_count = voice_profiles.sample_count + 1, source = excluded.source, "
      "model_version = excluded.model_version");
  if (!up) return std::unexpected(up.error());
  const std::vector<std::byte> blob = embedding_blob(embedding);
  const std::string now = base::timefmt::rfc3339_now();
  for (auto r : {up->bind(1, slug), up->bind(2, name), up->bind_blob(3, blob), up->bind(4, std::string_view(now)),
                 up->bind(5, source), up->bind(6, model_version)}) {
    if (!r) return std::unexpected(r.error());
  }
  return checked(up->run());
}

VoiceResult<void> save_profile_blended(storage::sqlite::Connection& db, std::string_view slug, std::string_view name,
                                       const std::vector<float>& embedding, std::string_view source,
                                       std::string_view model_version) {
  auto stored = load_profile(db, slug);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return save_profile(db, slug, name, embedding, source, model_version);
  const auto n = static_cast<float>((*stored)->sample_count);
  const std::vector<float>& old = (*stored)->embedding;
  std::vector<float> blended(std::min(old.size(), embedding.size()));
  for (std::size_t i = 0; i < blended.size(); ++i) blended[i] = (embedding[i] + old[i] * n) / (n + 1.0f);
  return save_profile(db, slug, name, blended, source, model_version);
}

VoiceResult<std::optional<StoredVoiceProfile>> load_profile(storage::sqlite::Connection& db, std::string_view slug) {
  auto q = db.prepare("SELECT person_slug, name, embedding, sample_count FROM voice_profiles WHERE person_slug = ?1");
  if (!q) return std::unexpected(q.error());
  if (auto e = q->bind(1, slug); !e) return std::unexpected(e.error());
  auto rows = read_stored(*q);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

VoiceResult<std::vector<StoredVoiceProfile>> load_all_with_embeddings(storage::sqlite::Connection& db) {
  auto q = db.prepare("SELECT person_slug, name, embedding, sample_count FROM voice_profiles");
  if (!q) return std::unexpected(q.error());
  return read_stored(*q);
}

VoiceResult<std::int64_t> insert_voice_sample(storage::sqlite::Connection& db, const NewVoiceSample& sample) {
  return insert_voice_sample_with_identity(db, sample, VoiceSampleIdentity{});
}

VoiceResult<std::uint64_t> revoke_voice_person(storage::sqlite::Connection& db, std::string_view slug) {
  auto tx = storage::sqlite::ImmediateTransaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  const std::string now = base::timefmt::rfc3339_now();
  auto revoked = change_for_slug(
      db, "UPDATE voice_samples SET revoked_at = ?2 WHERE person_slug = ?1 AND revoked_at IS NULL", slug, now);
  if (!revoked) return revoked;
  if (auto active = change_for_slug(db, "DELETE FROM voice_active_profiles WHERE person_slug = ?1", slug); !active)
    return active;
  auto legacy = change_for_slug(db, "DELETE FROM voice_profiles WHERE person_slug = ?1", slug);
  if (!legacy) return legacy;
  // A failed commit leaves the transaction open; the guard rolls it back.
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return *revoked + *legacy;
}

VoiceResult<std::vector<VoiceEnrollment>> list_voice_enrollments(storage::sqlite::Connection& db) {
  const std::string newest_scored =
      fmt::format("FROM voice_samples s WHERE {} AND s.similarity IS NOT NULL ORDER BY s.created_at DESC, s.id DESC "
                  "LIMIT 1",
                  same_profile);
  auto q = db.prepare(fmt::format(
      "SELECT a.person_slug, a.name, a.model_id, a.updated_at, "
      "(SELECT COUNT(*) FROM voice_samples s WHERE {} AND s.revoked_at IS NULL), "
      "(SELECT s.similarity {}), (SELECT s.top2_margin {}) FROM voice_active_profiles a",
      same_profile, newest_scored, newest_scored));
  if (!q) return std::unexpected(q.error());
  std::vector<VoiceEnrollment> out;
  for (;;) {
    auto row = q->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto count = column_u32(*q, 4, "sample_count");
    if (!count) return std::unexpected(count.error());
    out.push_back({q->column_text(0), q->column_text(1), q->column_text(2), *count, q->column_text(3),
                   optional_float(*q, 5), optional_float(*q, 6)});
  }
  std::stable_sort(out.begin(), out.end(), [](const VoiceEnrollment& a, const VoiceEnrollment& b) {
    return std::forward_as_tuple(base::text::to_lower(a.name), a.model_id) <
           std::forward_as_tuple(base::text::to_lower(b.name), b.model_id);
  });
  return out;
}

VoiceResult<std::vector<VoiceProfile>> list_profiles_for_display(storage::sqlite::Connection& db) {
  const std::string live = fmt::format("FROM voice_samples s WHERE {} AND s.revoked_at IS NULL", same_profile);
  auto q = db.prepare(fmt::format(
      "SELECT a.person_slug, a.name, a.updated_at, a.sample_count, a.model_id, "
      "(SELECT MIN(s.created_at) {0}), "
      "(SELECT s.capture_source {0} AND s.capture_source IS NOT NULL ORDER BY s.created_at DESC, s.id DESC LIMIT 1), "
      "(SELECT s.trust_class {0} ORDER BY s.created_at DESC, s.id DESC LIMIT 1) "
      "FROM voice_active_profiles a",
      live));
  if (!q) return std::unexpected(q.error());
  std::vector<VoiceProfile> out;
  for (;;) {
    auto row = q->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto count = column_u32(*q, 3, "sample_count");
    if (!count) return std::unexpected(count.error());
    const std::string updated = q->column_text(2);
    std::string source = "local-enrollment";
    if (!q->is_null(6) && !q->column_text(6).empty())
      source = q->column_text(6);
    else if (!q->is_null(7))
      source = q->column_text(7);
    out.push_back({q->column_text(0), q->column_text(1), q->is_null(5) ? updated : q->column_text(5), updated,
                   *count, std::move(source), q->column_text(4)});
  }
  std::stable_sort(out.begin(), out.end(), [](const VoiceProfile& a, const VoiceProfile& b) {
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    return std::forward_as_tuple(base::text::to_lower(a.name), a.model_version) <
           std::forward_as_tuple(base::text::to_lower(b.name), b.model_version);
  });
  return out;
}

nlohmann::ordered_json profile_json(const VoiceProfile& p) {
  nlohmann::ordered_json j;
  j["person_slug"] = p.person_slug;
  j["name"] = p.name;
  j["enrolled_at"] = p.enrolled_at;
  j["updated_at"] = p.updated_at;
  j["sample_count"] = p.sample_count;
  j["source"] = p.source;
  j["model_version"] = p.model_version;
  return j;
}

}  // namespace orvane::speakers::voice
