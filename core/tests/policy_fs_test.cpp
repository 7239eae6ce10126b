#include <gtest/gtest.h>

#include "orvane/policy_fs.hpp"
#include "support/env.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

TEST(LegacyCaches, RetiredUnderBothHomesUnlessIsolated) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv data("ORVANE_DATA_DIR", (dir / "state").string());
  for (const char* root : {"state", ".orvane"}) {
    fs::create_directories(dir / root / "graph");
    write_text(dir / root / "search.db", "pages");
    write_text(dir / root / "graph.db-wal", "pages");
    write_text(dir / root / "graph" / "index.json", "{}");
    write_text(dir / root / "keep.txt", "mine");
  }
  {
    ScopedEnv isolated("PELLUM_ISOLATED_STATE", "1");
    ASSERT_TRUE(policy_fs::retire_legacy_policy_caches());
    EXPECT_FALSE(fs::exists(dir / "state" / "search.db"));
    EXPECT_FALSE(fs::exists(dir / "state" / "graph"));
    EXPECT_TRUE(fs::exists(dir / ".orvane" / "search.db"));
  }
  ASSERT_TRUE(policy_fs::retire_legacy_policy_caches());
  EXPECT_FALSE(fs::exists(dir / ".orvane" / "search.db"));
  EXPECT_FALSE(fs::exists(dir / ".orvane" / "graph.db-wal"));
  EXPECT_TRUE(fs::exists(dir / ".orvane" / "keep.txt"));
  ASSERT_TRUE(policy_fs::retire_legacy_policy_caches());  // nothing left: nothing to do
}

TEST(LegacyCaches, LinksAndForeignFilesStopRetirement) {
  TempDir dir;
  write_text(dir / "target.db", "not ours");
  fs::create_symlink(dir / "target.db", dir / "search.db");
  EXPECT_FALSE(policy_fs::retire_legacy_policy_caches_at(dir.path()));
  EXPECT_EQ(testing::read_text(dir / "target.db"), "not ours");

  TempDir other;
  fs::create_directories(other / "graph");
  write_text(other / "graph" / "notes.md", "mine");
  auto r = policy_fs::retire_legacy_policy_caches_at(other.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "private directory retirement requires an empty exact child");
  EXPECT_TRUE(fs::exists(other / "graph" / "notes.md"));
}

}  // namespace
}  // namespace orvane
