#include "orvane/speakers/voice_store.hpp"

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "orvane/test_support/env.hpp"

namespace orvane::speakers::voice {
namespace {

namespace fs = std::filesystem;

class VoiceStore : public ::testing::Test {
 protected:
  storage::sqlite::Connection open() {
    auto db = open_db_at(path);
    EXPECT_TRUE(db.has_value()) << db.error().text();
    return std::move(*db);
  }
  std::int64_t scalar(storage::sqlite::Connection& db, const std::string& sql) {
    auto q = db.prepare(sql);
    EXPECT_TRUE(q && q->step().value_or(false));
    return q->column_int64(0);
  }
  NewVoiceSample sample(std::vector<float> e, std::string model = "m") {
    NewVoiceSample s;
    s.person_slug = "ada";
    s.name = "Ada";
    s.embedding = std::move(e);
    s.model_id = std::move(model);
    return s;
  }
  orvane::test_support::TempDir dir;
  fs::path path = dir / "voices.db";
};

TEST(PersonSlug, Examples) {
  EXPECT_EQ(person_slug("Zod María López"), "zod-maría-lópez");
  EXPECT_EQ(person_slug("Dr. J. Smith!"), "dr-j-smith");
  EXPECT_EQ(person_slug("Mary-Jane  O'Neil"), "mary-jane-o-neil");
  EXPECT_EQ(person_slug("!!"), "");
}

TEST_F(VoiceStore, FilesAreOwnerOnlyUnderAnOpenUmask) {
  const mode_t old = ::umask(022);
  {
    auto db = open();
    ASSERT_TRUE(insert_voice_sample_with_identity(db, sample({1, 0}), {}).has_value());
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st {};
      ASSERT_EQ(::stat((path.string() + suffix).c_str(), &st), 0) << suffix;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
  }
  ::umask(old);
}

// Two processes' first uses of the store can meet while the file is new: each must
// end with the one schema, neither with "database is locked" or a duplicate column.
TEST_F(VoiceStore, TwoFirstOpensAtOnceBothSucceed) {
  for (int round = 0; round < 40; ++round) {
    const fs::path fresh = dir / ("race-" + std::to_string(round) + ".db");
    std::array<std::string, 4> failures;
    std::vector<std::thread> openers;
    for (std::size_t i = 0; i < failures.size(); ++i)
      openers.emplace_back([&, i] {
        if (auto db = open_db_at(fresh); !db) failures[i] = db.error().text();
      });
    for (auto& t : openers) t.join();
    for (const auto& failure : failures) ASSERT_EQ(failure, "") << "round " << round;
  }
}

TEST_F(VoiceStore, SamplesAreImmutableAndRevokedOnce) {
  auto db = open();
  auto id = insert_voice_sample_with_identity(db, sample({1, 0}), {true, "zoom", "Standup"});
  ASSERT_TRUE(id.has_value()) << id.error().text();
  const auto error = [&](const std::string& sql) {
    auto e = db.exec(sql);
    return e ? std::string("ok") : VoiceError(e.error()).text();
  };
  EXPECT_EQ(error("DELETE FROM voice_samples"), "SQLite error: voice samples are immutable");
  EXPECT_EQ(error("UPDATE voice_samples SET name = 'Bo'"), "SQLite error: voice samples are immutable");
  EXPECT_EQ(error("UPDATE voice_samples SET origin_app = 'x'"), "SQLite error: voice samples are immutable");
  EXPECT_EQ(error("UPDATE voice_samples SET revoked_at = 'now'"), "ok");
  EXPECT_EQ(error("UPDATE voice_samples SET revoked_at = 'later'"), "SQLite error: voice sample revocation is immutable");
  EXPECT_EQ(error("UPDATE voice_samples SET revoked_at = NULL"), "SQLite error: voice sample revocation is immutable");
}

TEST_F(VoiceStore, ActiveProfileFromTheDominantDimension) {
  auto db = open();
  auto first = insert_voice_sample_with_identity(db, sample({1, 0}), {});
  ASSERT_TRUE(first.has_value());
  auto profiles = list_active_profiles(db, "m");
  ASSERT_EQ(profiles->size(), 1u);
  EXPECT_EQ(profiles->at(0).sample_count, 1u);
  EXPECT_EQ(profiles->at(0).embedding, (std::vector<float>{1, 0}));

  // Three of dimension 2, two of dimension 3: dimension 2 wins; the far sample is left out.
  ASSERT_TRUE(insert_voice_sample_with_identity(db, sample({0, 0, 1}), {}));
  ASSERT_TRUE(insert_voice_sample_with_identity(db, sample({0, 0, 1}), {}));
  ASSERT_TRUE(insert_voice_sample_with_identity(db, sample({1, 0.1f}), {}));
  auto last = insert_voice_sample_with_identity(db, sample({-1, 0}), {});
  ASSERT_TRUE(last.has_value());
  auto p = recompute_active_profile(db, "ada", "m");
  ASSERT_TRUE(p.has_value() && p->has_value());
  EXPECT_EQ((*p)->embedding_dim, 2u);
  EXPECT_EQ((*p)->sample_count, 2u);
  EXPECT_NEAR((*p)->embedding[0], 1.0f, 1e-6);

  // An unknown model never forms a profile.
  ASSERT_TRUE(insert_voice_sample_with_identity(db, sample({1, 0}, "unknown"), {}));
  EXPECT_TRUE(list_active_profiles(db, "unknown")->empty());
}

TEST_F(VoiceStore, TiedDimensionsGoToTheOlderFirstSample) {
  auto db = open();
  for (auto e : {std::vector<float>{0, 0, 1}, {1, 0}, {0, 0, 1}, {1, 0}}) {
    ASSERT_TRUE(insert_voice_sample_with_identity(db, sample(e), {}));
  }
  EXPECT_EQ(list_active_profiles(db, "m")->at(0).embedding_dim, 3u);
}

// A database from before the three identity columns, with legacy rows (one of them
// with a blob of odd length), opened twice.
TEST_F(VoiceStore, OldDatabaseMigratesOnceAndSyncsLegacyProfiles) {
  {
    auto old = storage::sqlite::Connection::open(path, 5000);
    ASSERT_TRUE(old.has_value());
    ASSERT_TRUE(old->exec(
        "CREATE TABLE voice_profiles (id INTEGER PRIMARY KEY, person_slug TEXT UNIQUE NOT NULL, name TEXT NOT NULL, "
        "embedding BLOB NOT NULL, enrolled_at TEXT NOT NULL, updated_at TEXT NOT NULL, sample_count INTEGER "
        "DEFAULT 1, source TEXT NOT NULL, model_version TEXT NOT NULL);"
        "CREATE TABLE voice_samples (id INTEGER PRIMARY KEY, person_slug TEXT NOT NULL, name TEXT NOT NULL, "
        "embedding BLOB NOT NULL, embedding_dim INTEGER NOT NULL, model_id TEXT NOT NULL, normalization TEXT NOT "
        "NULL DEFAULT 'l2', trust_class TEXT NOT NULL, meeting_path TEXT, sidecar_speaker TEXT, capture_source "
        "TEXT, speech_seconds REAL NOT NULL DEFAULT 0, segment_count INTEGER NOT NULL DEFAULT 0, quality_json "
        "TEXT, similarity REAL, top2_margin REAL, threshold_version TEXT, sensitivity TEXT NOT NULL DEFAULT "
        "'normal', created_at TEXT NOT NULL, revoked_at TEXT);"
        "INSERT INTO voice_profiles VALUES (1, 'ada', 'Ada', x'0000803f00000000', '2025-01-01T00:00:00Z', "
        "'2025-01-02T00:00:00Z', 1, 'enrollment', 'cam');"
        "INSERT INTO voice_profiles VALUES (2, 'bo', 'Bo', x'0000803f000000', '2025-01-01T00:00:00Z', "
        "'2025-01-03T00:00:00Z', 1, 'enrollment', 'cam');"));
  }
  for (int round = 0; round < 2; ++round) {
    auto db = open();
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM pragma_table_info('voice_samples') WHERE name IN "
                         "('is_self','origin_app','meeting_title')"),
              3);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 3);
  }
  auto db = open();
  EXPECT_EQ(migrate_legacy_profiles(db).value(), 2u);
  auto cam = list_active_profiles(db, "cam");
  ASSERT_EQ(cam->size(), 1u);
  EXPECT_EQ(cam->at(0).person_slug, "ada");
  EXPECT_TRUE(list_active_profiles(db, "unknown")->empty());
  EXPECT_EQ(migrate_legacy_profiles(db).value(), 0u);  // already in step: nothing revoked or added
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM voice_samples"), 2);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM voice_samples WHERE revoked_at IS NOT NULL"), 0);
  EXPECT_EQ(list_profiles(db)->front().person_slug, "bo");  // newest updated_at first
}

TEST_F(VoiceStore, PurgedVoiceprintLeavesNoBytesBehind) {
  // A voiceprint whose bytes are easy to look for.
  const std::vector<float> marked(64, 1234.5678f);
  const std::vector<std::byte> needle = embedding_blob(std::vector<float>(8, 1234.5678f));
  {
    auto db = open();
    ASSERT_TRUE(insert_voice_sample_with_identity(db, sample(marked), {}));
    EXPECT_EQ(purge_voice_person(db, "ada").value(), 1u);
    EXPECT_EQ(purge_voice_person(db, "nobody").value(), 0u);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 3);
  }
  for (const char* suffix : {"", "-wal"}) {
    std::ifstream in(path.string() + suffix, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string pattern(reinterpret_cast<const char*>(needle.data()), needle.size());
    EXPECT_EQ(bytes.find(pattern), std::string::npos) << suffix;
  }
}

}  // namespace
}  // namespace orvane::speakers::voice
