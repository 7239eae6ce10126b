// Naming a note by slug or path: which note a slug finds, what is never a candidate,
// and that every failure (budget, unreadable folder, outside path) is simply nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "orvane/config/config.hpp"
#include "orvane/search/resolve_slug.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::search {
namespace {

namespace fs = std::filesystem;
using note::markdown::ActiveCorpusBudget;

struct ResolveSlug : ::testing::Test {
  orvane::test_support::TempDir dir;
  config::Config config;
  void SetUp() override {
    config.output_dir = dir / "meetings";
    fs::create_directories(config.output_dir);
  }
  fs::path touch(const std::string& relative) {
    const fs::path path = config.output_dir / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "---\ntitle: x\n---\n";
    return fs::canonical(path);
  }
  std::optional<fs::path> resolve(std::string_view slug) { return resolve_slug(slug, config); }
};

TEST_F(ResolveSlug, NameRouteChoosesExactStemThenFirstPartial) {
  const fs::path partial = touch("2026-03/2026-03-17-standup-2.md");
  const fs::path exact = touch("2026-04/2026-03-17-standup.md");
  const fs::path team = touch("2026-03/2026-03-17-team-standup.md");
  touch("2026-03/notes.txt");
  EXPECT_EQ(resolve("2026-03-17-standup"), exact);  // met after a partial match
  EXPECT_EQ(resolve("2026-03-17-STANDUP"), exact);
  EXPECT_EQ(resolve("standup"), partial);  // partials: the first in name order
  EXPECT_EQ(resolve("TEAM-standup"), team);
  EXPECT_EQ(resolve("notes"), std::nullopt);
  EXPECT_EQ(resolve("retro"), std::nullopt);
  EXPECT_EQ(resolve(""), std::nullopt);
}

// The lookup of a caller that must not guess sees every match, not the first.
TEST_F(ResolveSlug, CandidatesListEveryExactAndContainingStem) {
  const fs::path first = touch("2026-03/2026-03-17-standup.md");
  const fs::path second = touch("2026-04/2026-03-17-standup.md");
  const fs::path longer = touch("2026-03/2026-03-17-standup-2.md");
  touch("archive/2026-03-17-standup-old.md");
  auto exact = slug_candidates("2026-03-17-Standup", config);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->exact, (std::vector<fs::path>{first, second}));
  EXPECT_EQ(exact->containing, std::vector<fs::path>{longer});
  auto partial = slug_candidates("standup-2", config);
  ASSERT_TRUE(partial);
  EXPECT_TRUE(partial->exact.empty());
  EXPECT_EQ(partial->containing, std::vector<fs::path>{longer});
  EXPECT_EQ(slug_candidates("2026-03/2026-03-17-standup.md", config), std::nullopt);  // a path
}

TEST_F(ResolveSlug, UnicodeStemsFoldFully) {
  const fs::path note = touch("2026-03-17-ÉTÉ-review.md");
  EXPECT_EQ(resolve("été-REVIEW"), note);
}

TEST_F(ResolveSlug, WhatIsNeverACandidate) {
  touch("archive/2026-01-02-budget.md");
  touch(".hidden/2026-01-03-budget.md");
  touch("Failed/2026-01-04-budget.md");
  touch("2026-01-05-budget.MD");
  touch(".md");
  const fs::path target = touch("elsewhere/plan.md");
  fs::create_symlink(target, config.output_dir / "2026-01-06-budget.md");
  EXPECT_EQ(resolve("budget"), std::nullopt);
  EXPECT_EQ(resolve("plan"), target);  // the link's target, by its own name
}

TEST_F(ResolveSlug, PathRouteNeedsAMarkdownNoteInsideTheFolder) {
  const fs::path note = touch("2026-03/2026-03-17-standup.md");
  touch("2026-03/2026-03-17-standup.txt");
  const fs::path outside = dir / "outside.md";
  std::ofstream(outside) << "---\ntitle: x\n---\n";
  fs::create_symlink(outside, config.output_dir / "link.md");
  const fs::path sibling = dir / "meetings-old" / "a.md";
  fs::create_directories(sibling.parent_path());
  std::ofstream(sibling) << "x";

  EXPECT_EQ(resolve(note.string()), note);
  EXPECT_EQ(resolve((config.output_dir / "2026-03/../2026-03/2026-03-17-standup.md").string()), note);
  EXPECT_EQ(resolve((config.output_dir / "2026-03/2026-03-17-standup.txt").string()), std::nullopt);
  EXPECT_EQ(resolve(outside.string()), std::nullopt);
  EXPECT_EQ(resolve((config.output_dir / "link.md").string()), std::nullopt);  // canonical path is outside
  EXPECT_EQ(resolve(sibling.string()), std::nullopt);                          // a shared prefix is not inside
  EXPECT_EQ(resolve("missing.md"), std::nullopt);
  EXPECT_EQ(resolve(std::string_view("a\0b", 3)), std::nullopt);
}

TEST_F(ResolveSlug, MissingFolderFindsNothing) {
  config.output_dir = dir / "nowhere";
  EXPECT_EQ(resolve("standup"), std::nullopt);
}

TEST_F(ResolveSlug, UnreadableFolderBeforeTheMatchEndsTheLookup) {
  touch("a/x.md");
  touch("b/2026-03-17-standup.md");
  // Permissions do not bind root: then the lookups run in a child as "nobody", over a
  // folder that user owns.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  }
  orvane::test_support::ForkedChild child([&] {
    if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
    fs::permissions(config.output_dir / "a", fs::perms::none);
    if (resolve("standup")) return 3;  // folder "a" is met before "b"
    fs::permissions(config.output_dir / "a", fs::perms::owner_all);
    return resolve("standup") ? 0 : 4;
  });
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(ResolveSlug, BudgetsEndTheLookupWithNothing) {
  // Audio and sidecars pay only their path bytes: eight of them beside the note.
  for (int i = 0; i < 8; ++i) touch("2026-03/audio-" + std::to_string(i) + ".wav");
  touch("2026-03/a.md");
  const fs::path note = touch("2026-03/zz-standup.md");
  struct Case {
    std::string name;
    std::uint64_t files, dirs, path_bytes;
    bool elapsed;
    bool found;
  } cases[] = {
      {"enough", 2, 2, 1u << 20, false, true},
      {"one file too few", 1, 2, 1u << 20, false, false},
      {"one folder too few", 2, 1, 1u << 20, false, false},
      {"path bytes", 2, 2, 200, false, false},
      {"deadline", 2, 2, 1u << 20, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ActiveCorpusBudget budget = ActiveCorpusBudget::standard();
    budget.max_files = c.files;
    budget.max_dirs = c.dirs;
    budget.max_path_bytes = c.path_bytes;
    if (c.elapsed) budget.deadline = std::chrono::steady_clock::now();
    const auto found = resolve_slug_within("standup", config, budget);
    EXPECT_EQ(found, c.found ? std::optional(note) : std::nullopt);
  }
}

// A partial match is met first; the exact stem lies past the budget. The cut-short walk
// cannot know which note was meant, so it names none rather than the partial.
TEST_F(ResolveSlug, ABudgetSpentAfterAPartialMatchFindsNothing) {
  const fs::path partial = touch("2026-03/a-standup-prep.md");
  const fs::path exact = touch("2026-04/standup.md");
  struct Case {
    std::string name;
    std::uint64_t files, dirs;
    bool found;
  } cases[] = {
      {"enough", 2, 3, true},
      {"files", 1, 3, false},    // the exact note is the second file
      {"folders", 2, 2, false},  // its folder is the third, after the root
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ActiveCorpusBudget budget = ActiveCorpusBudget::standard();
    budget.max_files = c.files;
    budget.max_dirs = c.dirs;
    EXPECT_EQ(resolve_slug_within("standup", config, budget), c.found ? std::optional(exact) : std::nullopt);
  }
  EXPECT_EQ(resolve("standup-prep"), partial);
}

}  // namespace
}  // namespace orvane::search
