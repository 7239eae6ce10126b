#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "orvane/jobs/note_drafts.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::jobs::note_drafts {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::read_text;
using test_support::write_text;

class NoteDrafts : public ::testing::Test {
 protected:
  TempDir tmp_;
  ScopedEnv env_{"ORVANE_DATA_DIR", (tmp_.path() / "data").string()};
};

TEST_F(NoteDrafts, KeysMapToReadableDistinctNames) {
  const auto a = draft_path("meeting/a b"), b = draft_path("meeting?a_b");
  EXPECT_EQ(a.filename().string().substr(0, 12), "meeting_a_b-");
  EXPECT_EQ(b.filename().string().substr(0, 12), "meeting_a_b-");
  EXPECT_NE(a, b);
  EXPECT_EQ(draft_path("").filename(), "-cbf29ce484222325.txt");
  const std::string long_key = std::string(60, 'k') + "tail";
  EXPECT_EQ(draft_path(long_key).filename().string().substr(0, 61), std::string(60, 'k') + "-");
  EXPECT_NE(draft_path(long_key), draft_path(std::string(60, 'k')));
  EXPECT_EQ(draft_path("\xc3\xa9x").filename().string().substr(0, 3), "_x-");  // one character, one '_'
}

TEST_F(NoteDrafts, SaveLoadAndBlankRemoves) {
  ASSERT_TRUE(save_draft("k", "draft text\n"));
  EXPECT_EQ(load_draft("k"), "draft text\n");
  struct stat st{};
  ASSERT_EQ(::stat(draft_path("k").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(save_draft("k", "   "));
  EXPECT_FALSE(load_draft("k"));
  EXPECT_FALSE(fs::exists(draft_path("k")));
  EXPECT_TRUE(save_draft("k", ""));  // already gone
}

TEST_F(NoteDrafts, PostMeetingLinePlacement) {
  EXPECT_EQ(post_meeting_line({2025, 3, 5, 9, 0, 0, 0, 0}, " follow up "), "- [Mar 05, post-meeting] follow up");
  const std::string l = "- x";
  const std::pair<std::string, std::string> cases[] = {
      {"---\nt: 1\n---\n\n## Notes\n\n- a\n\n## Transcript\n\nt\n", "---\nt: 1\n---\n\n## Notes\n\n- a\n\n- x\n\n## Transcript\n\nt\n"},
      {"---\nt: 1\n---\n\n## Summary\n\ns\n\n## Notes\n\n- a\n", "---\nt: 1\n---\n\n## Summary\n\ns\n\n## Notes\n\n- a\n\n- x\n"},
      {"## Notes\n\n## Transcript\n\nt\n", "## Notes\n\n## Notes\n\n- x\n\n## Transcript\n\nt\n"},
      {"body\n## Decisions\n", "body\n## Notes\n\n- x\n\n## Decisions\n"},
      {"body\n", "body\n\n## Notes\n\n- x\n"},
  };
  for (const auto& [before, after] : cases) EXPECT_EQ(with_post_meeting_line(before, l), after) << before;
}

TEST_F(NoteDrafts, AnnotateWritesUnderTheNoteLock) {
  const fs::path note = tmp_.path() / "m.md";
  EXPECT_EQ(annotate_meeting(note, "x").error().text(), "meeting file not found: " + note.string());
  write_text(note, "---\ntitle: M\n---\n\n## Notes\n\n- a\n");
  ASSERT_TRUE(annotate_meeting(note, "later thought"));
  const std::string text = read_text(note);
  EXPECT_NE(text.find(", post-meeting] later thought\n"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("---\ntitle: M\n---\n\n## Notes\n\n- a\n\n- ["));
}

}  // namespace
}  // namespace orvane::jobs::note_drafts
