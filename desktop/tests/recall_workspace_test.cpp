// The Recall workspace file and the recently opened artifacts: reading rules, the
// update's merge and clamps, and the recent list's order, duplicates and cap.
#include "orvane/desktop/recall_workspace.hpp"

#include <gtest/gtest.h>

#include "orvane/test_support/env.hpp"
#include "state_file_kept.hpp"

namespace orvane::desktop::commands {
namespace recall_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_text;
using test_support::write_text;

const base::timefmt::Clock::time_point noon = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 12h;

class RecallWorkspaceTest : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  test_support::ScopedTz tz_{"XST-2"};
  fs::path workspace_ = dir_ / "recall-workspace.json";
  fs::path recents_ = dir_ / "recent-artifacts.json";
};

TEST_F(RecallWorkspaceTest, FilesThatCannotBeUsedGiveTheWholeDefault) {
  const RecallWorkspaceState fallback;
  struct Case {
    const char* text;
    RecallWorkspaceState want;
    bool kept;
  };
  for (const Case& c : {
           Case{R"({"recallExpanded":true,"recallPhase":"chat","recallRatio":1,"spare":[1]})",
                {true, "chat", 1.0, std::nullopt, std::nullopt}, false},
           Case{R"([true,"chat",0.4,"/m.md",null])", {true, "chat", 0.4, "/m.md", std::nullopt}, false},
           // Without its ratio the file is unusable as a whole, not only the ratio.
           Case{R"({"recallExpanded":true,"recallPhase":"chat","currentMeetingPath":"/m.md"})", fallback, true},
           Case{"", fallback, true},
           Case{R"({"recallExpanded":true,"recallExpanded":false,"recallPhase":"x","recallRatio":0.5})", fallback,
                true},
       }) {
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    write_text(workspace_, c.text);
    EXPECT_EQ(load_recall_workspace_state(workspace_), c.want) << c.text;
    EXPECT_EQ(kept_aside(workspace_), c.kept ? 1 : 0) << c.text;
  }
  EXPECT_EQ(load_recall_workspace_state(dir_ / "missing.json"), fallback);
}

TEST_F(RecallWorkspaceTest, AnUpdateChangesOnlyWhatItGives) {
  const RecallWorkspaceState stored{true, "chat", 0.4, "/meetings/a.md", "/work/b.md"};
  struct Case {
    RecallWorkspaceUpdate update;
    RecallWorkspaceState want;
  };
  for (const Case& c : {
           Case{{}, stored},
           Case{{.recall_ratio = 1.0}, {true, "chat", 0.667, "/meetings/a.md", "/work/b.md"}},
           Case{{.recall_ratio = 0.0}, {true, "chat", 0.25, "/meetings/a.md", "/work/b.md"}},
           Case{{.recall_phase = "   "}, {true, "recall", 0.4, "/meetings/a.md", "/work/b.md"}},
           Case{{.recall_phase = " notes "}, {true, " notes ", 0.4, "/meetings/a.md", "/work/b.md"}},
           Case{{.open_artifact_path = "/work/c.md"}, {true, "chat", 0.4, "/meetings/a.md", "/work/c.md"}},
           Case{{.recall_expanded = false, .current_meeting_path = " \t"},
                {false, "chat", 0.4, std::nullopt, "/work/b.md"}},
       }) {
    EXPECT_EQ(apply_recall_workspace_update(stored, c.update), c.want);
  }
}

TEST_F(RecallWorkspaceTest, SettingWritesACompleteFileOverADamagedOne) {
  write_text(workspace_, "{\"recallExpanded\":");
  set_recall_workspace_state(workspace_, {.recall_ratio = 1.0, .current_meeting_path = "/meetings/a.md"});
  EXPECT_EQ(kept_aside(workspace_), 1);
  EXPECT_EQ(read_text(workspace_), "{\n  \"recallExpanded\": false,\n  \"recallPhase\": \"recall\",\n"
                                   "  \"recallRatio\": 0.667,\n  \"currentMeetingPath\": \"/meetings/a.md\",\n"
                                   "  \"openArtifactPath\": null\n}");
  EXPECT_EQ(test_support::mode_of(workspace_), 0600u);
  EXPECT_EQ(recall_workspace_tree(load_recall_workspace_state(workspace_)).dump(),
            R"({"currentMeetingPath":"/meetings/a.md","openArtifactPath":null,"recallExpanded":false,)"
            R"("recallPhase":"recall","recallRatio":0.667})");
  EXPECT_EQ(palette_current_meeting(workspace_, nullptr), "/meetings/a.md");
}

TEST_F(RecallWorkspaceTest, ThePaletteFallsBackOnlyWithoutAWorkspaceFile) {
  const auto assistant = [] { return std::optional<std::string>("/meetings/assistant.md"); };
  EXPECT_EQ(palette_current_meeting(workspace_, assistant), "/meetings/assistant.md");
  EXPECT_EQ(palette_current_meeting(workspace_, nullptr), std::nullopt);
  set_recall_workspace_state(workspace_, {.recall_expanded = true});
  EXPECT_EQ(palette_current_meeting(workspace_, assistant), std::nullopt);
}

TEST_F(RecallWorkspaceTest, TheRecentListKeepsTheTwelveNewestOnceEach) {
  std::vector<fs::path> files;
  for (int i = 0; i < 13; ++i) {
    files.push_back(dir_ / ("a" + std::to_string(i) + ".md"));
    write_text(files.back(), "x");
    note_opened_artifact(recents_, files.back(), noon + std::chrono::minutes(i));
  }
  auto list = load_recent_artifacts(recents_);
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list.front().path, files[12].string());
  EXPECT_EQ(list.front().opened_at, "2025-03-04T14:12:00+02:00");
  EXPECT_EQ(list.back().path, files[1].string());  // the 13th opening pruned the first

  // Again, through another spelling of the same path: one entry, on top, with the later time.
  fs::remove(files[11]);
  note_opened_artifact(recents_, dir_.path().string() + "//a5.md", noon + 1h);
  list = load_recent_artifacts(recents_);
  ASSERT_EQ(list.size(), 11u);  // a5 moved up, a11 is gone
  EXPECT_EQ(list.front().opened_at, "2025-03-04T15:00:00+02:00");
  EXPECT_EQ(std::ranges::count_if(list, [](const auto& e) { return e.path.ends_with("a5.md"); }), 1);
  EXPECT_EQ(std::ranges::count_if(list, [](const auto& e) { return e.path.ends_with("a11.md"); }), 0);
}

TEST_F(RecallWorkspaceTest, OneBadEntryEmptiesTheRecentList) {
  write_text(recents_, R"([{"path":"/a.md","openedAt":"2025-03-04T14:00:00+02:00"},{"path":"/b.md"}])");
  EXPECT_TRUE(load_recent_artifacts(recents_).empty());
  EXPECT_EQ(kept_aside(recents_), 1);
  const fs::path opened = dir_ / "c.md";
  write_text(opened, "x");
  note_opened_artifact(recents_, opened, noon);
  EXPECT_EQ(load_recent_artifacts(recents_).size(), 1u);
}

}  // namespace recall_tests
}  // namespace orvane::desktop::commands
