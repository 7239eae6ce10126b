#include "orvane/speakers/voice_profiles.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvane/test_support/env.hpp"

namespace orvane::speakers::voice {
namespace {

class LegacyProfiles : public ::testing::Test {
 protected:
  LegacyProfiles() {
    auto opened = open_db_at(dir / "voices.db");
    EXPECT_TRUE(opened.has_value()) << opened.error().text();
    db.emplace(std::move(*opened));
  }
  void exec(const std::string& sql) { ASSERT_TRUE(db->exec(sql).has_value()) << sql; }
  std::string text(const std::string& sql) {
    auto q = db->prepare(sql);
    EXPECT_TRUE(q && q->step().value_or(false)) << sql;
    return q->column_text(0);
  }
  void save(std::string_view slug, std::string_view name, std::vector<float> e, std::string_view model = "m") {
    auto saved = save_profile_blended(*db, slug, name, e, "self-enrollment", model);
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
  }
  NewVoiceSample sample(std::string slug, std::string name, std::string model) {
    NewVoiceSample s;
    s.person_slug = std::move(slug);
    s.name = std::move(name);
    s.embedding = {1, 0};
    s.model_id = std::move(model);
    return s;
  }
  orvane::test_support::TempDir dir;
  std::optional<storage::sqlite::Connection> db;
};

TEST_F(LegacyProfiles, AnEmptyStoreListsNothing) {
  EXPECT_EQ(load_profile(*db, "ada").value(), std::nullopt);
  EXPECT_TRUE(load_all_with_embeddings(*db)->empty());
  EXPECT_TRUE(list_voice_enrollments(*db)->empty());
  EXPECT_TRUE(list_profiles_for_display(*db)->empty());
  EXPECT_EQ(revoke_voice_person(*db, "ada").value(), 0u);
}

TEST_F(LegacyProfiles, ASecondSaveKeepsTheFirstEnrolmentTime) {
  ASSERT_TRUE(save_profile(*db, "ada", "Ada", {1, 2}, "self-enrollment", "m1"));
  exec("UPDATE voice_profiles SET enrolled_at = 'first', updated_at = 'first'");
  ASSERT_TRUE(save_profile(*db, "ada", "Ada L.", {3, 4}, "manual", "m2"));
  EXPECT_EQ(load_profile(*db, "ada").value(), (StoredVoiceProfile{"ada", "Ada L.", {3, 4}, 2}));
  EXPECT_EQ(text("SELECT enrolled_at FROM voice_profiles"), "first");
  EXPECT_NE(text("SELECT updated_at FROM voice_profiles"), "first");
  EXPECT_EQ(text("SELECT source || ' ' || model_version FROM voice_profiles"), "manual m2");
}

TEST_F(LegacyProfiles, BlendingWeighsTheStoredCountOverTheShorterLength) {
  struct Case {
    const char* name;
    std::vector<float> stored;
    int stored_count;
    std::vector<float> fresh;
    std::vector<float> expected;
  } cases[] = {
      {"one stored sample", {1, 1}, 1, {3, 3}, {2, 2}},
      {"three stored samples", {0, 4}, 3, {4, 0}, {1, 3}},
      {"stored is shorter", {1, 1}, 1, {3, 3, 3}, {2, 2}},
      {"new is shorter", {1, 1, 1}, 1, {3}, {2}},
      {"count 0 takes the new one", {9, 9}, 0, {5, 6, 7}, {5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM voice_profiles");
    ASSERT_TRUE(save_profile(*db, "bo", "Bo", c.stored, "s", "m"));
    exec(fmt::format("UPDATE voice_profiles SET sample_count = {}", c.stored_count));
    save("bo", "Bo", c.fresh);
    auto loaded = load_profile(*db, "bo").value();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->embedding, c.expected);
    EXPECT_EQ(loaded->sample_count, static_cast<std::uint32_t>(c.stored_count + 1));
  }
  save("cy", "Cy", {7});
  EXPECT_EQ(load_profile(*db, "cy").value()->embedding, std::vector<float>{7});  // the first is stored as given
  EXPECT_EQ(load_all_with_embeddings(*db)->size(), 2u);
}

TEST_F(LegacyProfiles, CountsOutsideUnsignedThirtyTwoBitsAreErrors) {
  for (const char* bad : {"NULL", "-1", "4294967296"}) {
    SCOPED_TRACE(bad);
    exec("DELETE FROM voice_profiles");
    save("ada", "Ada", {1});
    exec(fmt::format("UPDATE voice_profiles SET sample_count = {}", bad));
    EXPECT_FALSE(load_profile(*db, "ada").has_value());
    EXPECT_FALSE(load_all_with_embeddings(*db).has_value());
    EXPECT_FALSE(save_profile_blended(*db, "ada", "Ada", {1}, "s", "m").has_value());
  }
  exec("UPDATE voice_profiles SET sample_count = 4294967295");
  EXPECT_EQ(load_profile(*db, "ada").value()->sample_count, 4294967295u);
}

TEST_F(LegacyProfiles, RevokingTwiceKeepsTheFirstRevocation) {
  save("ada", "Ada", {1, 0});
  ASSERT_TRUE(insert_voice_sample(*db, sample("ada", "Ada", "m")));
  ASSERT_TRUE(insert_voice_sample(*db, sample("ada", "Ada", "m")));
  ASSERT_TRUE(insert_voice_sample(*db, sample("bo", "Bo", "m")));
  EXPECT_EQ(text("SELECT is_self FROM voice_samples LIMIT 1"), "0");
  exec("UPDATE voice_samples SET revoked_at = 'earlier' WHERE id = 1");

  EXPECT_EQ(revoke_voice_person(*db, "ada").value(), 2u);  // one live sample and the legacy row
  EXPECT_EQ(text("SELECT group_concat(revoked_at IS NOT NULL) FROM voice_samples WHERE person_slug = 'ada'"), "1,1");
  EXPECT_EQ(text("SELECT revoked_at FROM voice_samples WHERE id = 1"), "earlier");
  const std::string second = text("SELECT revoked_at FROM voice_samples WHERE id = 2");
  EXPECT_EQ(text("SELECT count(*) FROM voice_active_profiles WHERE person_slug = 'ada'"), "0");
  EXPECT_EQ(text("SELECT count(*) FROM voice_samples"), "3");  // nothing deleted

  EXPECT_EQ(revoke_voice_person(*db, "ada").value(), 0u);
  EXPECT_EQ(text("SELECT revoked_at FROM voice_samples WHERE id = 2"), second);
  EXPECT_EQ(text("SELECT count(*) FROM voice_samples WHERE person_slug = 'bo' AND revoked_at IS NULL"), "1");
}

TEST_F(LegacyProfiles, ABusyStoreRevokesNothing) {
  save("ada", "Ada", {1, 0});
  ASSERT_TRUE(insert_voice_sample(*db, sample("ada", "Ada", "m")));
  auto other = storage::sqlite::Connection::open(dir / "voices.db", 0);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  auto busy = storage::sqlite::Connection::open(dir / "voices.db", 0);
  ASSERT_TRUE(busy);
  EXPECT_FALSE(revoke_voice_person(*busy, "ada").has_value());
  ASSERT_TRUE(other->exec("ROLLBACK"));
  EXPECT_EQ(text("SELECT count(*) FROM voice_samples WHERE revoked_at IS NULL"), "1");
  EXPECT_EQ(text("SELECT count(*) FROM voice_profiles"), "1");
}

TEST_F(LegacyProfiles, EnrollmentsTakeTheNewestScoredSampleAndCountLiveOnes) {
  auto scored = [&](double similarity, const char* created) {
    auto s = sample("ada", "ada", "m");
    s.similarity = similarity;
    s.top2_margin = similarity / 10;
    s.created_at = created;
    ASSERT_TRUE(insert_voice_sample(*db, s));
  };
  scored(0.5, "2025-01-01T00:00:00Z");
  scored(0.75, "2025-01-03T00:00:00Z");
  auto unscored = sample("ada", "ada", "m");
  unscored.created_at = "2025-01-04T00:00:00Z";
  ASSERT_TRUE(insert_voice_sample(*db, unscored));
  ASSERT_TRUE(insert_voice_sample(*db, sample("Bo", "Bo", "m")));
  ASSERT_TRUE(insert_voice_sample(*db, sample("bo", "bo", "a")));
  exec("UPDATE voice_samples SET revoked_at = 'x' WHERE id = 2");

  auto listed = list_voice_enrollments(*db).value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].person_slug, "ada");
  EXPECT_EQ(listed[0].sample_count, 2u);
  EXPECT_EQ(listed[0].similarity, 0.75f);  // revoked, yet the newest with a similarity
  EXPECT_EQ(listed[0].top2_margin, 0.075f);
  // "Bo" and "bo" sort as one name, then by model.
  EXPECT_EQ(listed[1].model_id, "a");
  EXPECT_EQ(listed[2].model_id, "m");
  EXPECT_EQ(listed[2].similarity, std::nullopt);
}

TEST_F(LegacyProfiles, DisplaySourceFallsBackToTheTrustClass) {
  auto with_source = [&](std::string slug, std::optional<std::string> source, TrustClass trust, const char* created) {
    auto s = sample(slug, slug, "m");
    s.capture_source = std::move(source);
    s.trust_class = trust;
    s.created_at = created;
    ASSERT_TRUE(insert_voice_sample(*db, s));
  };
  with_source("ada", "mic", TrustClass::Manual, "2025-01-01T00:00:00Z");
  with_source("ada", "", TrustClass::Manual, "2025-01-02T00:00:00Z");
  with_source("ada", std::nullopt, TrustClass::SourceCandidate, "2025-01-03T00:00:00Z");
  with_source("bo", "call", TrustClass::Manual, "2025-01-01T00:00:00Z");
  with_source("bo", std::nullopt, TrustClass::CallUiLearned, "2025-01-05T00:00:00Z");
  with_source("cy", "mic", TrustClass::Manual, "2025-01-01T00:00:00Z");
  exec("UPDATE voice_active_profiles SET updated_at = '2025-02-01' WHERE person_slug = 'ada'");
  exec("UPDATE voice_active_profiles SET updated_at = '2025-03-01' WHERE person_slug = 'bo'");
  exec("UPDATE voice_active_profiles SET updated_at = '2025-01-01' WHERE person_slug = 'cy'");
  exec("UPDATE voice_samples SET revoked_at = 'x' WHERE person_slug = 'cy'");

  auto shown = list_profiles_for_display(*db).value();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].person_slug, "bo");  // newest update first
  EXPECT_EQ(shown[0].source, "call");
  EXPECT_EQ(shown[0].enrolled_at, "2025-01-01T00:00:00Z");
  EXPECT_EQ(shown[1].person_slug, "ada");
  EXPECT_EQ(shown[1].source, "source_candidate");  // the newest source is empty
  EXPECT_EQ(shown[1].model_version, "m");
  EXPECT_EQ(shown[1].sample_count, 3u);
  EXPECT_EQ(shown[2].source, "local-enrollment");  // no live sample
  EXPECT_EQ(shown[2].enrolled_at, "2025-01-01");
}

}  // namespace
}  // namespace orvane::speakers::voice
