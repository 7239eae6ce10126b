// The Recall workspace file and the recently opened artifacts: reading rules, the
// update's merge and clamps, the recent list's order, duplicates and cap, and the
// palette's current meeting.
#include "orvane/desktop_main/recall_workspace.hpp"

#include <gtest/gtest.h>

#include "orvane/test_support/env.hpp"
#include "state_file_kept.hpp"

namespace orvane::desktop_main::commands {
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
    EXPECT_EQ(desktop_state::kept_aside(workspace_), c.kept ? 1 : 0) << c.text;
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
           Case{{.recall_phase = "\u00a0\u3000\n"}, {true, "recall", 0.4, "/meetings/a.md", "/work/b.md"}},
           Case{{.open_artifact_path = "/work/c.md"}, {true, "chat", 0.4, "/meetings/a.md", "/work/c.md"}},
           Case{{.recall_expanded = false, .current_meeting_path = " \t"},
                {false, "chat", 0.4, std::nullopt, "/work/b.md"}},
       }) {
    EXPECT_EQ(apply_recall_workspace_update(stored, c.update), c.want);
  }
  // A ratio written by hand outside the range is read as it is and kept by an update
  // that does not give one.
  write_text(workspace_, R"({"recallExpanded":false,"recallPhase":"recall","recallRatio":3})");
  set_recall_workspace_state(workspace_, {.recall_expanded = true});
  EXPECT_EQ(load_recall_workspace_state(workspace_).recall_ratio, 3.0);
}

TEST_F(RecallWorkspaceTest, SettingWritesACompleteFileOverADamagedOne) {
  write_text(workspace_, "{\"recallExpanded\":");
  set_recall_workspace_state(workspace_, {.recall_ratio = 1.0, .current_meeting_path = "/meetings/a.md"});
  EXPECT_EQ(desktop_state::kept_aside(workspace_), 1);
  EXPECT_EQ(read_text(workspace_), "{\n  \"recallExpanded\": false,\n  \"recallPhase\": \"recall\",\n"
                                   "  \"recallRatio\": 0.667,\n  \"currentMeetingPath\": \"/meetings/a.md\",\n"
                                   "  \"openArtifactPath\": null\n}");
  EXPECT_EQ(test_support::mode_of(workspace_), 0600u);
}

TEST_F(RecallWorkspaceTest, NothingIsWrittenWhereTheDataDirectoryCannotBeMade) {
  const fs::path blocker = dir_ / "blocker";
  write_text(blocker, "a file where the data directory should be");
  set_recall_workspace_state(blocker / "data/recall-workspace.json", {.recall_expanded = true});
  note_opened_artifact(blocker / "data/recent-artifacts.json", blocker, noon);
  EXPECT_FALSE(fs::exists(blocker.string() + "/data"));
  EXPECT_EQ(read_text(blocker), "a file where the data directory should be");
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

TEST_F(RecallWorkspaceTest, TheRecentListIsWrittenAsAPrettyArray) {
  const fs::path opened = dir_ / "c.md";
  write_text(opened, "x");
  note_opened_artifact(recents_, opened, noon + std::chrono::microseconds(589211));
  EXPECT_EQ(read_text(recents_), "[\n  {\n    \"path\": \"" + opened.string() +
                                     "\",\n    \"openedAt\": \"2025-03-04T14:00:00.589211+02:00\"\n  }\n]");
}

TEST_F(RecallWorkspaceTest, OneBadEntryEmptiesTheRecentList) {
  write_text(recents_, R"([{"path":"/a.md","openedAt":"2025-03-04T14:00:00+02:00"},{"path":"/b.md"}])");
  EXPECT_TRUE(load_recent_artifacts(recents_).empty());
  EXPECT_EQ(desktop_state::kept_aside(recents_), 1);
  const fs::path opened = dir_ / "c.md";
  write_text(opened, "x");
  note_opened_artifact(recents_, opened, noon);
  EXPECT_EQ(load_recent_artifacts(recents_).size(), 1u);
}

// The palette's current meeting, with a library, an assistant workspace and notes of
// the test's own.
class PaletteMeetingTest : public RecallWorkspaceTest {
 protected:
  void SetUp() override {
    fs::create_directories(meetings_);
    fs::create_directories(assistant_);
    fs::create_directories(meetings_ / "folder.md");
    for (const fs::path& note : {focus_, listed_, outside_}) write_text(note, "---\ntitle: x\n---\n");
  }
  std::optional<std::string> current() const { return palette_current_meeting(workspace_, assistant_, meetings_); }
  void focus_on(const std::string& path) const {
    set_recall_workspace_state(workspace_, {.current_meeting_path = path});
  }

  fs::path meetings_ = dir_ / "meetings";
  fs::path assistant_ = dir_ / "assistant";
  fs::path focus_ = meetings_ / "focus.md";
  fs::path listed_ = meetings_ / "listed.md";
  fs::path outside_ = dir_ / "elsewhere.md";
};

TEST_F(PaletteMeetingTest, TheFocusCountsOnlyWhileItIsANoteOfTheLibrary) {
  write_text(assistant_ / "CURRENT_MEETING.md", "- [Listed](" + listed_.string() + ")\n");
  struct Case {
    std::optional<std::string> focus;
    std::optional<std::string> want;
  };
  for (const Case& c : {
           Case{std::nullopt, listed_.string()},
           Case{focus_.string(), focus_.string()},
           // Returned as stored, not resolved.
           Case{meetings_.string() + "/./focus.md", meetings_.string() + "/./focus.md"},
           Case{(meetings_ / "deleted.md").string(), listed_.string()},
           Case{outside_.string(), listed_.string()},
           Case{(meetings_ / "folder.md").string(), listed_.string()},
       }) {
    fs::remove(workspace_);
    if (c.focus) focus_on(*c.focus);
    EXPECT_EQ(current(), c.want) << c.focus.value_or("no focus");
  }
  fs::remove(assistant_ / "CURRENT_MEETING.md");
  focus_on(outside_.string());
  EXPECT_EQ(current(), std::nullopt);
}

TEST_F(PaletteMeetingTest, EachLineOfTheMeetingContextOffersAtMostOneNote) {
  struct Case {
    const char* line;
    std::optional<std::string> want;
  };
  for (const Case& c : {
           Case{"- [Standup](/m/a.md)", "/m/a.md"},
           Case{"see [a](/m/a.md) and [b](/m/b.md)", "/m/a.md"},
           Case{"[a](/m/a.md", std::nullopt},  // no closing parenthesis, and no other form
           Case{"[a](/m/a.txt) /m/b.md", std::nullopt},
           Case{"path: \"/m/a.md\"", "/m/a.md"},
           Case{"path:  '/m/a.md' ", "/m/a.md"},
           Case{"path: \"'/m/a.md'\"", "/m/a.md"},
           Case{"path: '\"/m/a.md\"'", std::nullopt},  // double quotes go first, so these stay
           Case{"path:", std::nullopt},
           Case{"Path: /m/a.md", std::nullopt},
           Case{"/m/a.md", "/m/a.md"},
           Case{"/m/notes.txt", std::nullopt},
           Case{"m/a.md", std::nullopt},
           Case{"# /m/a.md", std::nullopt},
           Case{"## [a](/m/a.md)", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(meeting_path_candidate(c.line), c.want) << c.line;
  }
}

TEST_F(PaletteMeetingTest, TheScanPassesOverWhatIsNotAFileAndStopsAtTheFirstThatIs) {
  const fs::path text_file = dir_ / "notes.txt";
  write_text(text_file, "x");
  write_text(assistant_ / "CURRENT_MEETING.md",
             "# Meeting Context\r\n"
             "## " + focus_.string() + "\r\n"
             "- [Gone](" + (meetings_ / "gone.md").string() + ")\r\n" +
             text_file.string() + "\r\n" +
             (meetings_ / "folder.md").string() + "\r\n"
             "  path: '" + outside_.string() + "'  \r\n" +
             listed_.string() + "\n");
  EXPECT_EQ(current(), outside_.string());  // no library check for these

  write_text(assistant_ / "CURRENT_MEETING.md", listed_.string() + "\n\xff\n");
  EXPECT_EQ(current(), std::nullopt);  // not text
}

}  // namespace recall_tests
}  // namespace orvane::desktop_main::commands
