#include "orvane/calendar_notes/space_signals.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "orvane/test_support/env.hpp"

namespace space_signals_test {

namespace fs = std::filesystem;
using orvane::calendar_notes::meeting_spaces::read_signals;
using orvane::test_support::TempDir;
using orvane::test_support::write_text;
using Strings = std::vector<std::string>;

constexpr std::string_view head = "title: ACME roadmap\ntype: meeting\ndate: 2025-03-04T09:30:00Z\n";

std::string association(std::string_view id) {
  return "calendar_association:\n  id: " + std::string(id) +
         "\n  account: me@example.com\n  calendar_id: work\n  start: '2025-03-04T09:30:00Z'\n";
}

TEST(SpaceReadSignals, FrontMatterRecord) {
  TempDir dir;
  const fs::path note = dir / "a.md";
  write_text(note, "---\n" + std::string(head) + "attendees:\n- Ana\n- Bo\nattendees_raw: 'ana, Cy'\n" +
                       association("evt42_20250304T093000Z") + "---\n\nBody text\n");
  const auto got = read_signals(note);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, "ACME roadmap");
  EXPECT_EQ(got->people, (Strings{"Ana", "Bo", "Cy"}));
  EXPECT_EQ(got->series, "work|evt42");
  EXPECT_EQ(got->body, "\nBody text\n");

  // An id without an underscore is the series itself; no association, no series.
  write_text(note, "---\n" + std::string(head) + association("plain-id") + "---\n");
  EXPECT_EQ(read_signals(note)->series, "work|plain-id");
  write_text(note, "---\n" + std::string(head) + "---\nbody");
  EXPECT_EQ(read_signals(note)->series, std::nullopt);
}

TEST(SpaceReadSignals, UnreadableRecordKeepsTitleAndBody) {
  TempDir dir;
  const fs::path note = dir / "a.md";
  write_text(note, "---\ntitle: \"Budget review\"\ntype: [broken\n" + association("evt_1") + "---\nbody");
  const auto got = read_signals(note);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, "Budget review");
  EXPECT_TRUE(got->people.empty());
  EXPECT_EQ(got->series, std::nullopt);
  EXPECT_EQ(got->body, "body");
}

TEST(SpaceReadSignals, BodyCutAtTwelveThousandCharacters) {
  TempDir dir;
  const fs::path note = dir / "a.md";
  std::string body;
  for (int i = 0; i < 12'001; ++i) body += "\u00e9";  // two bytes each
  write_text(note, "---\n" + std::string(head) + "---\n" + body);
  const auto got = read_signals(note);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, body.substr(0, 24'000));
}

TEST(SpaceReadSignals, NothingFromWhatIsNotANote) {
  TempDir dir;
  const fs::path good = dir / "good.md";
  write_text(good, "---\n" + std::string(head) + "---\n");
  write_text(dir / "plain.md", "# No front matter\n");
  write_text(dir / "empty-block.md", "---\n---\nbody\n");
  write_text(dir / "latin1.md", "---\ntitle: Caf\xe9\n---\n");
  fs::create_symlink(good, dir / "link.md");
  fs::create_directory(dir / "folder.md");
  ASSERT_EQ(::mkfifo((dir / "fifo.md").c_str(), 0600), 0);
  // A FIFO would block a plain read for ever; it must be skipped at once.
  for (const char* name : {"missing.md", "plain.md", "empty-block.md", "latin1.md", "link.md", "folder.md", "fifo.md"}) {
    EXPECT_FALSE(read_signals(dir / name)) << name;
  }
  EXPECT_TRUE(read_signals(good));
}

TEST(SpaceReadSignals, NoteOverTheSizeCapIsSkipped) {
  TempDir dir;
  const fs::path note = dir / "big.md";
  write_text(note, "---\n" + std::string(head) + "---\n");
  ASSERT_EQ(::truncate(note.c_str(), (16 << 20) + 1), 0);
  EXPECT_FALSE(read_signals(note));
}

}  // namespace space_signals_test
