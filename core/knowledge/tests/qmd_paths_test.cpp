#include <gtest/gtest.h>
#include <stdlib.h>

#include "orvane/base/paths.hpp"
#include "orvane/knowledge/qmd_retirement.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::knowledge {
namespace qmd_paths_test {

namespace fs = std::filesystem;

class QmdPaths : public ::testing::Test {
 protected:
  QmdPaths() { fs::create_directories(data); }
  fs::path data = fs::weakly_canonical(base::data_dir());
  fs::path mirror = data / std::string(qmd_mirror_name);
  test_support::TempDir dir;
};

TEST_F(QmdPaths, AMissingMirrorMatchesNothing) {
  for (const fs::path& p : {mirror, data, fs::path("/")}) EXPECT_FALSE(qmd_path_is_exact_policy_mirror(p)) << p;
  EXPECT_TRUE(qmd_path_is_uninspectable(mirror));
}

TEST_F(QmdPaths, OnlyTheMirrorAsWrittenAndOnDiskIsTheMirror) {
  fs::create_directories(mirror / "sub");
  const fs::path real = dir.path() / "real";
  fs::create_directories(real);
  fs::create_directory_symlink(data, real / "via-link");
  struct Case {
    fs::path path;
    bool exact;
    bool uninspectable;
  };
  const Case cases[] = {
      {mirror, true, false},
      {mirror.string() + "/", true, false},
      {data.string() + "//" + std::string(qmd_mirror_name), true, false},
      {mirror / "sub" / "..", false, false},  // the same place, other components
      {real / "via-link" / std::string(qmd_mirror_name), false, true},
      {fs::path(std::string(qmd_mirror_name)), false, true},  // relative
      {mirror / "missing", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qmd_path_is_exact_policy_mirror(c.path), c.exact) << c.path;
    EXPECT_EQ(qmd_path_is_uninspectable(c.path), c.uninspectable) << c.path;
  }
}

TEST_F(QmdPaths, ResolvingToOnePlaceIsNotTheSameWrittenPath) {
  const fs::path target = dir.path() / "a" / "b";
  fs::create_directories(target);
  fs::create_directories(dir.path() / "a" / "c");
  const fs::path stepped = dir.path() / "a" / "c" / ".." / "b";
  const fs::path base_dir = fs::canonical(dir.path());
  if (base_dir != dir.path()) GTEST_SKIP() << "the temporary folder is reached through a link";
  EXPECT_EQ(qmd_paths_resolve_same(stepped, target), LinkAnswer::yes);
  EXPECT_EQ(qmd_paths_match_exactly(stepped, target), LinkAnswer::no);
  EXPECT_EQ(qmd_paths_match_exactly(target, target), LinkAnswer::yes);
  EXPECT_EQ(qmd_paths_resolve_same("a/b", target), LinkAnswer::no);
  EXPECT_EQ(qmd_paths_match_exactly("a/b", "a/b"), LinkAnswer::no);
  EXPECT_EQ(qmd_paths_resolve_same(target / "gone", target / "gone"), LinkAnswer::unknown);
  fs::create_directory_symlink(target, dir.path() / "link");
  EXPECT_EQ(qmd_paths_resolve_same(dir.path() / "link", target), LinkAnswer::no);
}

// /tmp, /var and /etc are ordinary folders here: no /private twin is ever made up.
TEST(QmdPathsOnLinux, SystemFoldersAreTakenAsWritten) {
  for (const char* p : {"/tmp/x", "/var/lib/x", "/etc/x", "/private/tmp/x"})
    EXPECT_EQ(qmd_normalized_path(p), fs::path(p));
  if (fs::is_symlink("/tmp")) GTEST_SKIP() << "/tmp is a link on this machine";
  char folder[] = "/tmp/pellum-qmd-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  EXPECT_FALSE(qmd_path_is_uninspectable(folder));
  EXPECT_EQ(qmd_paths_match_exactly(folder, folder), LinkAnswer::yes);
  fs::remove(folder);
}

}  // namespace qmd_paths_test
}  // namespace orvane::knowledge
