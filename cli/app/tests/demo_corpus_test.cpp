// The demo corpus: written once, restored when edited, other files left alone, and
// every note readable through the note format with the keys the demo relies on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "commands/demo_corpus.hpp"
#include "orvane/note/frontmatter.hpp"
#include "program.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

TEST(DemoCorpus, SecondRunWritesNothingAndAnEditIsRestored) {
  orvane::test_support::TempDir home;
  const fs::path folder = home / "demo";
  auto first = install_demo_corpus(folder);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->total, 5u);
  EXPECT_EQ(first->written, 5u);
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const auto second = install_demo_corpus(folder);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->written, 0u);

  const fs::path edited = folder / "2026-03-11-eng-standup.md";
  const std::string original = slurp(edited);
  std::ofstream(edited) << "my own edit\n";
  std::ofstream(folder / "notes-of-mine.md") << "keep me\n";
  const auto third = install_demo_corpus(folder);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->written, 1u);
  EXPECT_EQ(slurp(edited), original);
  EXPECT_EQ(slurp(folder / "notes-of-mine.md"), "keep me\n");
  for (const auto& file : demo_corpus_files()) {
    ASSERT_EQ(::stat((folder / file.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file.name;
  }
}

TEST(DemoCorpus, WhatCannotBeReadIsMovedAsideNotWrittenOver) {
  orvane::test_support::TempDir home;
  const fs::path folder = home / "demo";
  const fs::path blocked = folder / "2026-02-28-pricing-strategy.md";
  fs::create_directories(blocked);
  std::ofstream(blocked / "inside.txt") << "mine\n";
  const auto result = install_demo_corpus(folder);
  ASSERT_TRUE(result) << result.error().report();
  EXPECT_EQ(result->written, 5u);
  EXPECT_TRUE(fs::is_regular_file(blocked));
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("2026-02-28-pricing-strategy.md.unreadable-"))
      kept += slurp(entry.path() / "inside.txt") == "mine\n";
  EXPECT_EQ(kept, 1u);
}

TEST(DemoCorpus, NotesReadBackThroughTheNoteFormat) {
  std::size_t superseding = 0, promised = 0;
  for (const auto& file : demo_corpus_files()) {
    SCOPED_TRACE(std::string(file.name));
    ASSERT_TRUE(file.text.starts_with("---\n"));
    const auto close = file.text.find("\n---\n", 3);
    ASSERT_NE(close, std::string_view::npos);
    auto fm = note::markdown::read_frontmatter(file.text.substr(4, close - 3));
    ASSERT_TRUE(fm) << fm.error().text();
    // Fixed dates with their own offset: the corpus never moves with the clock.
    EXPECT_NE(file.text.find("\ndate: " + std::string(file.name.substr(0, 10)) + "T"), std::string_view::npos);
    EXPECT_NE(file.text.find(":00-07:00\n"), std::string_view::npos);
    bool demo_marker = false;
    for (const auto& key : fm->unknown_keys) demo_marker = demo_marker || key.key.text == "orvane_demo";
    EXPECT_TRUE(demo_marker);
    for (const auto& decision : fm->decisions) {
      EXPECT_EQ(decision.authority, "high");
      if (decision.supersedes) ++superseding;
    }
    EXPECT_FALSE(fm->speaker_map.empty());
    EXPECT_NE(file.text.find("## Summary\n"), std::string_view::npos);
    EXPECT_NE(file.text.find("## Transcript\n"), std::string_view::npos);
    if (file.text.find("promised_to: ") != std::string_view::npos) ++promised;
  }
  EXPECT_EQ(superseding, 1u) << "the reversal names the decision it supersedes";
  EXPECT_EQ(promised, 1u);
}

}  // namespace
}  // namespace orvane::cli_app
