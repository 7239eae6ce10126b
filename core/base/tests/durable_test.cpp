// The durable writer's staging files: a writer killed before its rename leaves one,
// which the next write of the same file removes; what may belong to a live writer, to
// another file or to another program's writer stays.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::base::util {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::ForkedChild;
using orvane::test_support::TempDir;
using orvane::test_support::write_text;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each write is killed after its staging file is synced, as a kill mid-write stops it:
// nothing after that step runs.
void write_killed_before_rename(const fs::path& path) {
  ForkedChild child([&] {
    (void)write_atomic(path, "secret = 1\n", []() -> std::expected<void, IoError> { ::_exit(9); });
    return 0;
  });
  ASSERT_EQ(child.wait(), 9);
}

TEST(DurableWrite, AKilledWritersStagingFileIsRemovedByTheNextWrite) {
  TempDir dir;
  const fs::path config = dir / "config.toml";
  write_killed_before_rename(config);
  const auto first = names_in(dir.path());
  // The next writer, killed as well, first removes what the last one left.
  write_killed_before_rename(config);
  const auto left = names_in(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left, first);
  for (const auto& name : left) {
    EXPECT_TRUE(name.starts_with(".tmp") && name.ends_with(".config.toml")) << name;
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  ASSERT_TRUE(write_atomic(config, "secret = 2\n"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"});
}

TEST(DurableWrite, TheSweepLeavesWhatMayNotBeALeftoverOfOurs) {
  TempDir dir;
  // A live writer's staging file: its lock is held.
  write_text(dir / ".tmpLive01.config.toml", "live");
  const int live = ::open((dir / ".tmpLive01.config.toml").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  // A second link: another name holds the same file.
  write_text(dir / ".tmpLinked.config.toml", "linked");
  fs::create_hard_link(dir / ".tmpLinked.config.toml", dir / "kept-link");
  // A link of the pattern, to a file of the pattern elsewhere.
  TempDir elsewhere;
  write_text(elsewhere / "target", "target");
  fs::create_symlink(elsewhere / "target", dir / ".tmpSymlnk.config.toml");
  // Another file's staging file, another program's bare pattern, a near miss.
  for (const char* name : {".tmpOther1.settings.toml", ".tmpAbCdEf", ".tmpAb-dEf.config.toml", ".tmpAbCdEfg.config.toml"})
    write_text(dir / name, "x");
  const auto before = names_in(dir.path());

  ASSERT_TRUE(write_atomic(dir / "config.toml", "v = 1\n"));
  auto expected = before;
  expected.push_back("config.toml");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_TRUE(fs::exists(elsewhere / "target"));
  ::close(live);
}

// A writer holds its own staging file locked from its creation to its rename: a second
// writer of the same file meanwhile (its process's first write there, so it sweeps)
// leaves it, and the first writer's rename still finds it.
TEST(DurableWrite, ASweepWhileAWriterIsLiveLeavesItsStagingFile) {
  TempDir dir;
  const fs::path config = dir / "config.toml";
  test_support::Signal staged, swept;
  ForkedChild first([&] {
    auto written = write_atomic(config, "first = 1\n", [&]() -> std::expected<void, IoError> {
      staged.raise();
      (void)swept.wait();
      return {};
    });
    return written ? 0 : 1;
  });
  ASSERT_TRUE(staged.wait());
  ASSERT_TRUE(write_atomic(config, "second = 1\n"));
  EXPECT_EQ(names_in(dir.path()).size(), 2u) << "the sweep took the live writer's staging file";
  swept.raise();
  EXPECT_EQ(first.wait(), 0) << "the first writer's rename found no staging file";
  EXPECT_EQ(test_support::read_text(config), "first = 1\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.toml"});
}

}  // namespace
}  // namespace orvane::base::util
