#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "orvane/dictation/memory.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::dictation::dictation_memory {
namespace recovery_paths_test {

namespace fs = std::filesystem;

DictationMemoryRecord with_audio(std::optional<fs::path> path) {
  DictationMemoryRecord record;
  record.recovery_audio_path = std::move(path);
  return record;
}

TEST(RecoveryPaths, PathEquality) {
  RecoveryPathSet set;
  EXPECT_TRUE(set.insert("/x/a.wav"));
  for (const char* same : {"/x//a.wav", "/x/a.wav/", "/x/./a.wav", "//x/a.wav", "/./x/a.wav"}) {
    EXPECT_TRUE(set.contains(same)) << same;
    EXPECT_FALSE(set.insert(same)) << same;
  }
  for (const char* other : {"/x/A.wav", "x/a.wav", "/x/../x/a.wav", "/x/a.wav.bak"}) EXPECT_FALSE(set.contains(other)) << other;
  // A leading "." of a relative path names it differently.
  EXPECT_TRUE(set.insert("a.wav"));
  EXPECT_FALSE(set.contains("./a.wav"));
  EXPECT_TRUE(set.insert("./a.wav"));
  EXPECT_TRUE(set.contains(".//./a.wav"));
  EXPECT_EQ(set.size(), 3u);
}

TEST(RecoveryPaths, CanonicalAndStoredSets) {
  test_support::TempDir dir;
  const fs::path kept = dir.path() / "kept.wav";
  std::ofstream(kept) << "RIFF";
  fs::create_symlink(kept, dir.path() / "link.wav");
  // Cut at its NUL, this path would name another recording that exists.
  std::ofstream(dir.path() / "other.wav") << "RIFF";
  const fs::path with_nul = (dir.path() / "other.wav").native() + std::string(1, '\0') + "x";
  const std::vector<DictationMemoryRecord> records = {
      with_audio(kept),
      with_audio(std::nullopt),
      with_audio(dir.path() / "." / "kept.wav"),
      with_audio(dir.path() / "link.wav"),
      with_audio(dir.path() / "deleted.wav"),
      with_audio(with_nul),
  };
  const RecoveryPathSet canonical = canonical_recovery_audio_paths(records);
  EXPECT_EQ(canonical.paths(), std::vector<fs::path>{fs::canonical(kept)});

  const RecoveryPathSet stored = stored_recovery_audio_paths(records);
  EXPECT_EQ(stored.size(), 4u);  // the "." spelling is the same member
  EXPECT_TRUE(stored.contains(with_nul));
  EXPECT_TRUE(stored.contains(dir.path() / "deleted.wav"));
  EXPECT_TRUE(stored.contains(dir.path() / "link.wav"));
}

TEST(RecoveryPaths, UnreferencedWalk) {
  const std::vector<DictationMemoryRecord> records = {with_audio("/r/p.wav"), with_audio(std::nullopt),
                                                      with_audio("/r/q.wav")};
  RecoveryPathSet set;
  set.insert("/r//q.wav");
  RecoveryAudioCursor cursor{records};
  EXPECT_EQ(next_unreferenced_recovery_audio(cursor, set), fs::path("/r/p.wav"));
  EXPECT_EQ(next_unreferenced_recovery_audio(cursor, set), std::nullopt);
  EXPECT_EQ(next_unreferenced_recovery_audio(cursor, set), std::nullopt);

  RecoveryAudioCursor again{records};
  EXPECT_EQ(next_unreferenced_recovery_audio(again, {}), fs::path("/r/p.wav"));
  EXPECT_EQ(next_unreferenced_recovery_audio(again, {}), fs::path("/r/q.wav"));
  EXPECT_EQ(next_unreferenced_recovery_audio(again, {}), std::nullopt);
}

}  // namespace recovery_paths_test
}  // namespace orvane::dictation::dictation_memory
