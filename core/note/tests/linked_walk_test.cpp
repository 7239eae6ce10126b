// The linked walk on one small folder with every kind of link: cycles end, links out
// and into inactive folders are passed over, a folder reached by name and by a link is
// entered once, and the budget's ceilings and deadline end the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "orvane/note/linked_walk.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::note::markdown {
namespace linked_walk_test {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::write_text;

class LinkedWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"sub", "twice", "archive", "Failed", ".hidden", "processed"})
      fs::create_directories(root / folder);
    fs::create_directories(outside);
    write_text(root / "a.md", "a");
    write_text(root / "b.MD", "b");
    write_text(root / "sub" / "c.md", "c");
    fs::create_symlink(root, root / "sub" / "loop");  // back to the root
    fs::create_symlink("../sub", root / "sub" / "self");  // back to its own folder
    write_text(root / "twice" / "d.md", "d");
    fs::create_symlink("twice", root / "again");  // the same folder under a second name
    fs::create_symlink("sub/c.md", root / "shortcut.md");
    for (const char* inactive : {"archive", "Failed", ".hidden", "processed"})
      write_text(root / inactive / "old.md", "old");
    fs::create_symlink("archive", root / "to-archive");
    fs::create_symlink("archive/old.md", root / "old-link.md");
    fs::create_symlink("twice", root / ".dot-link");
    write_text(outside / "x.md", "x");
    fs::create_symlink(outside, root / "out");
    fs::create_symlink(outside / "x.md", root / "out.md");
    fs::create_symlink(root / "nowhere", root / "dangling.md");
  }

  // Every visited entry, below the root, with "/" after a folder's name.
  std::vector<std::string> walked() const {
    std::vector<std::string> seen;
    auto done = walk_linked_corpus(root, ActiveCorpusBudget::standard(), [&](const LinkedWalkEntry& entry) {
      seen.push_back(entry.path.lexically_relative(root).string() + (entry.directory ? "/" : ""));
    });
    EXPECT_TRUE(done);
    std::ranges::sort(seen);
    return seen;
  }

  orvane::test_support::TempDir dir;
  fs::path root = dir / "meetings";
  fs::path outside = dir / "elsewhere";
};

TEST_F(LinkedWalk, FollowsLinksOnlyInsideAndEntersEachFolderOnce) {
  std::vector<std::string> seen = walked();
  // "twice" and "again" are one folder: whichever the listing gives first is entered.
  const bool by_name = std::ranges::find(seen, "twice/") != seen.end();
  const std::string folder = by_name ? "twice" : "again";
  std::vector<std::string> expected{"a.md", "b.MD", folder + "/", folder + "/d.md", "shortcut.md", "sub/", "sub/c.md"};
  std::ranges::sort(expected);
  EXPECT_EQ(seen, expected);
}

TEST_F(LinkedWalk, TargetsAreRealPathsAndKindsFollowLinks) {
  std::map<std::string, LinkedWalkEntry> by_name;
  ASSERT_TRUE(walk_linked_corpus(root, ActiveCorpusBudget::standard(), [&](const LinkedWalkEntry& entry) {
    by_name[entry.path.filename().string()] = entry;
  }));
  const fs::path real = fs::canonical(root);
  EXPECT_EQ(by_name.at("shortcut.md").path, root / "shortcut.md");
  EXPECT_EQ(by_name.at("shortcut.md").target, real / "sub" / "c.md");
  EXPECT_FALSE(by_name.at("shortcut.md").directory);
  EXPECT_TRUE(by_name.at("sub").directory);
}

TEST_F(LinkedWalk, BudgetAndRootErrorsEndTheWalk) {
  auto ignore = [](const LinkedWalkEntry&) {};
  ActiveCorpusBudget few = ActiveCorpusBudget::standard();
  few.max_files = 2;  // a.md, c.md, d.md and the shortcut are four notes
  EXPECT_EQ(walk_linked_corpus(root, few, ignore).error(), ActiveCorpusError::CeilingExceeded);
  ActiveCorpusBudget folders = ActiveCorpusBudget::standard();
  folders.max_dirs = 2;  // the root, sub and twice
  EXPECT_EQ(walk_linked_corpus(root, folders, ignore).error(), ActiveCorpusError::CeilingExceeded);
  EXPECT_EQ(walk_linked_corpus(root, ActiveCorpusBudget{}, ignore).error(), ActiveCorpusError::DeadlineElapsed);
  EXPECT_EQ(walk_linked_corpus(dir / "missing", ActiveCorpusBudget::standard(), ignore).error(),
            ActiveCorpusError::OpenFailed);
}

TEST_F(LinkedWalk, RootReachedThroughALinkIsWalkedUnderItsOwnName) {
  fs::create_symlink(root, dir / "via");
  std::vector<fs::path> seen;
  ASSERT_TRUE(walk_linked_corpus(dir / "via", ActiveCorpusBudget::standard(),
                                 [&](const LinkedWalkEntry& entry) { seen.push_back(entry.path); }));
  EXPECT_NE(std::ranges::find(seen, dir / "via" / "sub" / "c.md"), seen.end());
  EXPECT_EQ(std::ranges::find(seen, dir / "via" / "sub" / "loop"), seen.end());
}

}  // namespace
}  // namespace linked_walk_test
}  // namespace orvane::note::markdown
