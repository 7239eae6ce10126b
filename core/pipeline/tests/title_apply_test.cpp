#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/calendar/space_operations.hpp"
#include "orvane/note/library_meeting_ids.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/rewrite.hpp"
#include "orvane/pipeline/titles.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view standup_note =
    "---\ntitle: \"Standup\"\ntype: meeting\ndate: 2024-05-02T09:30:00Z\nduration: 0s\n---\n\nbody\n";

class TitleApply : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(path) << standup_note;
  }
  orvane::test_support::TempDir dir;
  fs::path path = dir / "2024-05-02-standup.md";
  orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", (dir / "data").string()};
};

TEST_F(TitleApply, AcceptedTitleRenamesTheNote) {
  NoteHandle note{path, "Standup"};
  note::markdown::Frontmatter fm;
  apply_title_generation(path, note, fm, {"Budget Plan", "Budget Plan", "m", std::nullopt, "llm", 10, 5}, "label", dir.path());
  EXPECT_EQ(note.path, dir / "2024-05-02-budget-plan.md");
  EXPECT_EQ(note.title, "Budget Plan");
  EXPECT_EQ(fm.title, "Budget Plan");
  EXPECT_FALSE(fs::exists(path));

  // The same title again: nothing moves.
  const fs::path before = note.path;
  apply_title_generation(before, note, fm, {"Budget Plan", "Budget Plan", "m", std::nullopt, "llm", 0, 0}, "label", dir.path());
  EXPECT_EQ(note.path, before);

  std::ifstream log(dir / "data" / "logs" / "orvane.log");
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["step"], "title_generation");
  EXPECT_EQ(lines[0]["duration_ms"], 5);
  EXPECT_EQ(lines[0]["extra"]["outcome"], "llm");
  EXPECT_EQ(lines[0]["extra"]["title"], "Budget Plan");
  EXPECT_EQ(lines[0]["extra"]["output"], before.string());
  EXPECT_FALSE(lines[0]["extra"].contains("detail"));
  EXPECT_FALSE(lines[1]["extra"].contains("output"));
}

TEST_F(TitleApply, ARefusedRenameKeepsTheNoteAndItsTitle) {
  NoteHandle note{dir / "missing.md", "Standup"};
  note::markdown::Frontmatter fm;
  fm.title = "Standup";
  apply_title_generation(note.path, note, fm, {"New Title", "New Title", "m", std::nullopt, "llm", 0, 0}, "label", dir.path());
  EXPECT_EQ(note.path, dir / "missing.md");
  EXPECT_EQ(fm.title, "Standup");
  EXPECT_TRUE(fs::exists(path));
}

// The meeting is kept in its space by its note's path: a new title's new name takes the
// space, and the dismissed suggestion, along; other meetings keep theirs.
TEST_F(TitleApply, ARenamedMeetingStaysInItsSpace) {
  namespace spaces = calendar::meeting_spaces;
  const fs::path other = dir / "2024-05-03-retro.md";
  std::ofstream(other) << standup_note;
  auto team = spaces::create_space(dir.path(), "Team", std::nullopt, std::nullopt);
  auto side = spaces::create_space(dir.path(), "Side", std::nullopt, std::nullopt);
  ASSERT_TRUE(team && side);
  ASSERT_TRUE(spaces::assign_meeting(dir.path(), path, team->id, false));
  ASSERT_TRUE(spaces::dismiss_suggestion(dir.path(), path, side->id));
  ASSERT_TRUE(spaces::assign_meeting(dir.path(), other, side->id, false));

  NoteHandle note{path, "Standup"};
  note::markdown::Frontmatter fm;
  apply_title_generation(path, note, fm, {"Budget Plan", "Budget Plan", "m", std::nullopt, "llm", 0, 0}, "label", dir.path());
  ASSERT_EQ(note.path, dir / "2024-05-02-budget-plan.md");
  auto store = spaces::load(dir.path());
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_EQ(store->assignments.size(), 2u);
  ASSERT_TRUE(store->assignments.contains("2024-05-02-budget-plan.md"));
  EXPECT_EQ(store->assignments.at("2024-05-02-budget-plan.md").space, team->id);
  EXPECT_EQ(store->assignments.at("2024-05-03-retro.md").space, side->id);
  EXPECT_EQ(store->dismissed, (std::map<std::string, std::string>{{"2024-05-02-budget-plan.md", side->id}}));
}

// An id that went out for the meeting follows the new title's new name: a copy left
// under a plain name beside it is the newcomer, the meeting keeps its id.
TEST_F(TitleApply, ARenamedMeetingKeepsTheIdsHandedOutForIt) {
  const auto handed = note::markdown::claim_meeting_id(dir.path(), path);
  ASSERT_TRUE(handed) << handed.error().text();
  NoteHandle note{path, "Standup"};
  note::markdown::Frontmatter fm;
  apply_title_generation(path, note, fm, {"Budget Plan", "Budget Plan", "m", std::nullopt, "llm", 0, 0}, "label",
                         dir.path());
  ASSERT_EQ(note.path, dir / "2024-05-02-budget-plan.md");
  fs::copy_file(note.path, dir / "backup.md");
  const auto again = note::markdown::claim_meeting_id(dir.path(), note.path);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, *handed);
  std::ifstream copy(dir / "backup.md");
  EXPECT_NE(note::markdown::meeting_id(std::string(std::istreambuf_iterator<char>(copy), {})), *handed);
}

// Without a spaces file a rename makes none.
TEST_F(TitleApply, ARenameWithoutSpacesMakesNoSpacesFile) {
  NoteHandle note{path, "Standup"};
  note::markdown::Frontmatter fm;
  apply_title_generation(path, note, fm, {"Budget Plan", "Budget Plan", "m", std::nullopt, "llm", 0, 0}, "label", dir.path());
  EXPECT_EQ(note.path, dir / "2024-05-02-budget-plan.md");
  EXPECT_FALSE(fs::exists(calendar::meeting_spaces::store_path(dir.path())));
}

// Another process holding the note's mutation lock for a moment (a section edit, say)
// makes the rename wait instead of failing it.
TEST_F(TitleApply, TheRenameWaitsForABriefLockHolder) {
  orvane::test_support::Signal held;
  orvane::test_support::ForkedChild holder([&] {
    auto lock = note::MeetingMutation::lock(path, false);
    if (!lock) return 1;
    held.raise();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return 0;
  });
  ASSERT_TRUE(held.wait());
  EXPECT_FALSE(note::markdown::rename_meeting(path, "Budget Plan"));  // the lock itself never waits
  auto renamed = rename_meeting_waiting(path, "Budget Plan");
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(*renamed, dir / "2024-05-02-budget-plan.md");
  EXPECT_EQ(holder.wait(), 0);
}

TEST_F(TitleApply, ALockHeldPastTheDeadlineStillFails) {
  orvane::test_support::Signal held;
  orvane::test_support::ForkedChild holder([&] {
    auto lock = note::MeetingMutation::lock(path, false);
    if (!lock) return 1;
    held.raise();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return 0;
  });
  ASSERT_TRUE(held.wait());
  EXPECT_FALSE(rename_meeting_waiting(path, "Budget Plan", std::chrono::milliseconds(200)));
  EXPECT_TRUE(fs::exists(path));
}

}  // namespace
}  // namespace orvane::pipeline
