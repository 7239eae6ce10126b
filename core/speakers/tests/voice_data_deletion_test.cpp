// Deleting all voice data: the sidecars found and staged, the store emptied with its
// triggers kept and no voiceprint left in the file, a store another connection holds
// refused with nothing changed, and a failed staging move undone.
#include "orvane/speakers/voice_data_deletion.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "orvane/speakers/voice_profiles.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::speakers::voice {
namespace voice_data_deletion_test {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A voiceprint whose bytes are easy to look for in the file.
std::vector<float> voiceprint() {
  std::vector<float> e(64);
  for (std::size_t i = 0; i < e.size(); ++i) e[i] = 0.123456f + static_cast<float>(i) * 0.0101f;
  return e;
}

std::string blob_text(const std::vector<float>& e) {
  const auto blob = embedding_blob(e);
  return {reinterpret_cast<const char*>(blob.data()), blob.size()};
}

class VoiceDataDeletion : public ::testing::Test {
 protected:
  VoiceDataDeletion() {
    auto db = open_db_at(database);
    EXPECT_TRUE(db) << db.error().text();
    NewVoiceSample sample;
    sample.person_slug = "ada";
    sample.name = "Ada";
    sample.embedding = voiceprint();
    sample.model_id = "m";
    EXPECT_TRUE(insert_voice_sample(*db, sample));
    EXPECT_TRUE(save_profile(*db, "bob", "Bob", voiceprint(), "self-enrollment", "m"));
  }
  std::int64_t count(std::string_view table) {
    auto db = open_db_at(database);
    return db->query_int(fmt::format("SELECT count(*) FROM {}", table)).value_or(-1);
  }
  std::int64_t triggers() {
    auto db = open_db_at(database);
    return db->query_int("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'").value_or(-1);
  }
  orvane::test_support::TempDir dir;
  fs::path meetings = dir / "meetings";
  fs::path database = dir / "data" / "voices.db";
};

TEST_F(VoiceDataDeletion, EmptiesTheStoreAndRemovesSidecarsAndLogs) {
  put(meetings / "2026-01-05-sync.embeddings", "one");
  put(meetings / "memos" / "deep" / ".embeddings", "two");  // the bare name counts
  put(meetings / "2026-01-05-sync.md", "a note stays");
  put(dir / "elsewhere" / "x.embeddings", "outside");
  fs::create_symlink(dir / "elsewhere" / "x.embeddings", meetings / "link.embeddings");
  fs::create_directory_symlink(dir / "elsewhere", meetings / "linked-folder");
  const std::int64_t before = triggers();
  ASSERT_GT(count("voice_samples"), 0);

  auto report = delete_all_voice_data_at(meetings, database);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->sample_rows, 1u);
  EXPECT_GE(report->profile_rows, 1u);
  EXPECT_GE(report->active_profile_rows, 1u);
  EXPECT_EQ(report->sidecar_files, 2u);
  EXPECT_EQ(report->wal_files, 2u);

  EXPECT_FALSE(fs::exists(meetings / "2026-01-05-sync.embeddings"));
  EXPECT_FALSE(fs::exists(meetings / "memos" / "deep" / ".embeddings"));
  EXPECT_TRUE(fs::exists(meetings / "2026-01-05-sync.md"));
  EXPECT_TRUE(fs::is_symlink(meetings / "link.embeddings"));  // links and what they reach stay
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "x.embeddings"));
  EXPECT_FALSE(fs::exists(database.native() + "-wal"));
  EXPECT_FALSE(fs::exists(database.native() + "-shm"));
  // No voiceprint survives in the file's free pages.
  EXPECT_EQ(slurp(database).find(blob_text(voiceprint())), std::string::npos);

  for (auto table : {"voice_samples", "voice_profiles", "voice_active_profiles"}) EXPECT_EQ(count(table), 0) << table;
  EXPECT_EQ(triggers(), before);
  // The store is still append-only afterwards.
  auto db = open_db_at(database);
  NewVoiceSample s;
  s.person_slug = "cy";
  s.name = "Cy";
  s.embedding = {1, 0};
  s.model_id = "m";
  ASSERT_TRUE(insert_voice_sample(*db, s));
  EXPECT_FALSE(db->exec("DELETE FROM voice_samples"));
}

TEST_F(VoiceDataDeletion, MissingFolderAndMissingStore) {
  fs::remove(database);
  auto report = delete_all_voice_data_at(dir / "no-such-folder", dir / "fresh" / "voices.db");
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->sidecar_files, 0u);
  EXPECT_EQ(report->sample_rows + report->profile_rows + report->active_profile_rows, 0u);
  EXPECT_TRUE(fs::exists(dir / "fresh" / "voices.db"));
}

TEST_F(VoiceDataDeletion, StoreHeldByAnotherConnectionChangesNothing) {
  put(meetings / "a.embeddings", "a");
  put(meetings / "b" / "b.embeddings", "b");
  // The desktop's connection: open, and it has read.
  auto held = open_db_at(database);
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->query_int("SELECT count(*) FROM voice_samples"));

  auto report = delete_all_voice_data_at(meetings, database);
  ASSERT_FALSE(report);
  EXPECT_NE(report.error().text().find("locked"), std::string::npos) << report.error().text();
  EXPECT_EQ(slurp(meetings / "a.embeddings"), "a");
  EXPECT_EQ(slurp(meetings / "b" / "b.embeddings"), "b");
  EXPECT_EQ(held->query_int("SELECT count(*) FROM voice_samples").value_or(-1), 1);
  EXPECT_TRUE(fs::exists(database.native() + "-wal"));  // its log is left alone
  std::size_t entries = 0;
  for (const auto& e : fs::recursive_directory_iterator(meetings)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2u);  // no staging name left behind
}

TEST_F(VoiceDataDeletion, FailedStagingMoveRestoresTheOthers) {
  for (char c : std::string("abcde")) put(meetings / fmt::format("{}.embeddings", c), std::string(1, c));
  voice_deletion_seam::ScopedHook hook([&](std::string_view point) {
    if (point == "stage 2") fs::remove(meetings / "c.embeddings");
  });
  auto report = delete_all_voice_data_at(meetings, database);
  ASSERT_FALSE(report);
  for (char c : std::string("abde")) EXPECT_EQ(slurp(meetings / fmt::format("{}.embeddings", c)), std::string(1, c));
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(meetings)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 4u);
  EXPECT_EQ(count("voice_samples"), 1);
}

TEST(SidecarStagingName, NamesAndLeftovers) {
  EXPECT_EQ(sidecar_staging_name("m.embeddings", "42-7", 3), ".m.embeddings.orvane-delete-42-7-3.embeddings");
  EXPECT_EQ(sidecar_staging_name("bad\xff.embeddings", "42-7", 0), ".voice-sidecar.orvane-delete-42-7-0.embeddings");
  // A leftover of an earlier run is found again and staged under a longer name.
  const std::string again = sidecar_staging_name(sidecar_staging_name("m.embeddings", "1-1", 0), "2-2", 0);
  EXPECT_TRUE(again.ends_with(".embeddings"));
  EXPECT_EQ(again, "..m.embeddings.orvane-delete-1-1-0.embeddings.orvane-delete-2-2-0.embeddings");
}

}  // namespace voice_data_deletion_test
}  // namespace orvane::speakers::voice
