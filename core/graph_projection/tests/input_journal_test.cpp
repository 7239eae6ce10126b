// The input change journal against real inotify: what counts as a change in the corpus,
// in the folders above it and in the correction folder, the links it refuses and its
// watch bound.
#include "orvane/graph_projection/input_journal.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <utility>
#include <vector>
#include <string>

#include "orvane/test_support/env.hpp"

namespace input_journal_test {

namespace fs = std::filesystem;
using namespace orvane::graph_projection::linux_inotify;
using orvane::test_support::TempDir;
using orvane::test_support::read_text;
using orvane::test_support::write_text;

constexpr const char* new_note = "---\ntitle: new\n---\n";

class Journal : public ::testing::Test {
 public:  // the cases' actions reach the folders
  TempDir dir;
  fs::path base = fs::canonical(dir.path());
  fs::path above = base / "above";
  fs::path corpus = above / "meetings";
  fs::path home = base / "home";

  void SetUp() override {
    fs::create_directories(corpus / "2026");
    fs::create_directories(home);
    write_text(corpus / "2026/a.md", "---\ntitle: a\n---\n");
  }

  std::expected<InputJournal, orvane::IoError> open() {
    return register_journal(corpus, home, home / "vocabulary.toml", home / "overlays.db");
  }

  InputJournal open_ok() {
    auto journal = open();
    EXPECT_TRUE(journal) << (journal ? "" : journal.error().text());
    return std::move(*journal);
  }

  static bool changed(InputJournal& journal) {
    auto result = journal_changed(journal);
    EXPECT_TRUE(result) << (result ? "" : result.error().text());
    return result && *result;
  }
};

TEST_F(Journal, WhatCountsAsAChange) {
  // An event is consumed by the check that reads it; a correction input that differs
  // from its registration stays a change.
  enum Counts { No, Once, Stays };
  struct Case {
    const char* what;
    std::function<void(Journal&)> act;
    Counts counts;
  };
  const Case cases[] = {
      {"nothing", [](Journal&) {}, No},
      {"our own chmod and reads",
       [](Journal& t) {
         fs::permissions(t.corpus / "2026/a.md", fs::perms::owner_read | fs::perms::owner_write);
         fs::permissions(t.corpus / "2026", fs::perms::owner_all);
         fs::permissions(t.home, fs::perms::owner_all);
         (void)read_text(t.corpus / "2026/a.md");
         (void)fs::directory_iterator(t.corpus / "2026");
       },
       No},
      {"a note written", [](Journal& t) { write_text(t.corpus / "2026/a.md", "other"); }, Once},
      {"a note created below", [](Journal& t) { write_text(t.corpus / "2026/b.md", "b"); }, Once},
      {"a folder made", [](Journal& t) { fs::create_directory(t.corpus / "2027"); }, Once},
      {"a note removed", [](Journal& t) { fs::remove(t.corpus / "2026/a.md"); }, Once},
      {"a file written in a folder above", [](Journal& t) { write_text(t.above / "unrelated.txt", "x"); }, No},
      {"a folder above renamed", [](Journal& t) { fs::rename(t.above, t.base / "moved"); }, Once},
      {"the corpus renamed", [](Journal& t) { fs::rename(t.corpus, t.above / "elsewhere"); }, Once},
      {"a pid file written into the correction folder",
       [](Journal& t) {
         write_text(t.home / "recording.pid", "1234\n");
         write_text(t.home / "status.json.tmp", "{}");
         fs::rename(t.home / "status.json.tmp", t.home / "status.json");
         fs::remove(t.home / "recording.pid");
       },
       No},
      {"overlays.db created", [](Journal& t) { write_text(t.home / "overlays.db", ""); }, Stays},
      {"an overlay side file created", [](Journal& t) { write_text(t.home / "overlays.db-journal", "j"); }, Stays},
      {"vocabulary.toml created", [](Journal& t) { write_text(t.home / "vocabulary.toml", "\n"); }, Stays},
      {"the correction folder renamed", [](Journal& t) { fs::rename(t.home, t.base / "home2"); }, Once},
  };
  for (const auto& c : cases) {
    fs::remove_all(base);
    fs::create_directories(base);
    SetUp();
    auto journal = open_ok();
    EXPECT_FALSE(changed(journal)) << c.what << ": right after registration";
    c.act(*this);
    EXPECT_EQ(changed(journal), c.counts != No) << c.what;
    if (c.counts != No) {
      EXPECT_EQ(changed(journal), c.counts == Stays) << c.what << ": read twice";
    }
  }
}

TEST_F(Journal, ExistingCorrectionInputsAreFingerprinted) {
  write_text(home / "vocabulary.toml", "[[entries]]\n");
  auto journal = open_ok();
  ASSERT_EQ(journal.correction_inputs().size(), 5u);
  EXPECT_TRUE(journal.correction_inputs()[0].present);
  EXPECT_FALSE(journal.correction_inputs()[1].present);
  EXPECT_EQ(journal.correction_inputs()[4].path, home / "overlays.db-journal");

  write_text(home / "unrelated.log", "x");
  EXPECT_FALSE(changed(journal));
  write_text(home / "vocabulary.toml", "[[entries]]\n# a comment\n");
  EXPECT_TRUE(changed(journal));
}

// A correction folder that is itself a corpus folder holds notes: every event in it
// counts, so the name filter never hides a note's change.
TEST_F(Journal, ACorrectionFolderInsideTheCorpusReportsEverything) {
  for (const fs::path& corrections : {corpus, corpus / "2026"}) {
    auto journal = register_journal(corpus, corrections, corrections / "vocabulary.toml", corrections / "overlays.db");
    ASSERT_TRUE(journal) << journal.error().text();
    write_text(corrections / "new.md", new_note);
    EXPECT_TRUE(changed(*journal)) << corrections;
    fs::remove(corrections / "new.md");
  }
}

TEST_F(Journal, LinksAndOddInputsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Journal&)> arrange;
    std::string error;
  };
  // A link in the corpus is an entry of a watched folder like any other: never followed,
  // never watched, no reason to refuse the journal.
  for (const auto& [what, arrange] : std::vector<std::pair<const char*, std::function<void(Journal&)>>>{
           {"a linked note", [](Journal& t) { fs::create_symlink(t.corpus / "2026/a.md", t.corpus / "b.md"); }},
           {"a linked folder deep below",
            [](Journal& t) { fs::create_directory_symlink(t.base, t.corpus / "2026/loop"); }}}) {
    fs::remove_all(base);
    fs::create_directories(base);
    SetUp();
    const std::size_t watched = open_ok().watch_count();
    arrange(*this);
    auto journal = open();
    ASSERT_TRUE(journal) << what << ": " << journal.error().text();
    EXPECT_EQ(journal->watch_count(), watched) << what;
  }
  const Case cases[] = {
      {"a linked vocabulary",
       [](Journal& t) {
         write_text(t.base / "real.toml", "");
         fs::create_symlink(t.base / "real.toml", t.home / "vocabulary.toml");
       },
       "graph correction input was not a regular file"},
      {"an overlay store that is a folder", [](Journal& t) { fs::create_directory(t.home / "overlays.db"); },
       "graph correction input was not a regular file"},
  };
  for (const auto& c : cases) {
    fs::remove_all(base);
    fs::create_directories(base);
    SetUp();
    c.arrange(*this);
    auto journal = open();
    ASSERT_FALSE(journal) << c.what;
    EXPECT_EQ(journal.error().text(), c.error) << c.what;
  }
  EXPECT_EQ(register_journal(corpus, home, home, home / "overlays.db").error().text(),
            "graph correction input was not a regular file");
  EXPECT_EQ(register_journal(corpus, home, home / "vocabulary.toml", "/").error().text(),
            "graph overlays path had no leaf");
  EXPECT_EQ(register_journal(corpus, home, "..", home / "overlays.db").error().text(),
            "graph vocabulary path had no leaf");
  EXPECT_FALSE(register_journal(base / "absent", home, home / "vocabulary.toml", home / "overlays.db"));
}

// The bound counts every watched directory: the folders above, the corpus's own and
// the correction folder.
TEST_F(Journal, WatchBoundCountsDirectories) {
  auto first = open_ok();
  const std::size_t fixed = first.watch_count() - 1;  // all but "2026"
  const std::size_t room = journal_watch_limit - fixed;
  for (std::size_t i = 1; i < room; ++i) fs::create_directory(corpus / "2026" / std::to_string(i));
  auto full = open_ok();
  EXPECT_EQ(full.watch_count(), journal_watch_limit);

  fs::create_directory(corpus / "one-more");
  auto over = open();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "graph journal vnode budget exceeded");
}

}  // namespace input_journal_test
