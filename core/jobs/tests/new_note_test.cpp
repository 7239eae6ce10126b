#include <gtest/gtest.h>

#include <string>

#include "orvane/jobs/new_note.hpp"
#include "support/env.hpp"

namespace orvane::new_note {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

class NewNote : public ::testing::Test {
 protected:
  TempDir tmp_;
  fs::path lib_ = tmp_.path() / "lib";
  ScopedEnv env_{"ORVANE_DATA_DIR", (tmp_.path() / "data").string()};
  Config config_;

  NewNote() {
    fs::create_directories(lib_);
    config_.output_dir = lib_;
  }
  fs::path note(const std::string& name, const std::string& frontmatter, const std::string& body) {
    const fs::path p = lib_ / name;
    write_text(p, "---\n" + frontmatter + "---\n\n" + body);
    return p;
  }
};

TEST_F(NewNote, TitlesAndPoints) {
  EXPECT_EQ(clean_title(""), "Untitled note");
  EXPECT_EQ(clean_title("\x01\t\n"), "Untitled note");
  EXPECT_EQ(clean_title(" a\nb "), "ab");
  EXPECT_EQ(clean_title(std::string(300, 'x')), std::string(200, 'x'));
  EXPECT_EQ(note_lines(" * one \r\n\n- two\n-\n three"), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(merge_recording_notes({"a", "b"}, std::string("b\n\n c \nc")), "a\nb\nc");
  EXPECT_FALSE(merge_recording_notes({}, std::nullopt));
}

TEST_F(NewNote, ReadingANoteForItsRecording) {
  const fs::path plain = note("plan.md", "title: Planning\ntype: note\ndate: 2025-03-04T10:00:00+01:00\n"
                                         "calendar_event: Sync\nattendees:\n- Ann\n",
                              "## Notes\n\n- agenda\n- budget\n\n## Other\n\nx\n");
  auto read = for_recording(config_, plain);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->notes, (std::vector<std::string>{"agenda", "budget"}));
  EXPECT_EQ(read->title, "Planning");
  ASSERT_TRUE(read->event);
  EXPECT_EQ(read->event->title, "Sync");
  EXPECT_EQ(read->event->attendees, std::vector<std::string>{"Ann"});
  EXPECT_EQ(title_if_note(plain), "Planning");

  const fs::path untitled_note = note("u.md", "title: Untitled note\ntype: note\ndate: 2025-03-04T10:00:00+01:00\n", "");
  auto u = for_recording(config_, untitled_note);
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->title);
  EXPECT_FALSE(u->event);

  const fs::path meeting = note("m.md", "title: M\ntype: meeting\ndate: 2025-03-04T10:00:00+01:00\n", "");
  EXPECT_FALSE(title_if_note(meeting));
  EXPECT_TRUE(std::holds_alternative<NoteError::NotANote>(for_recording(config_, meeting).error().value));

  // A link in the library to a note outside it is not the library's note.
  TempDir outside;
  write_text(outside / "n.md", "---\ntitle: Away\ntype: note\ndate: 2025-03-04T10:00:00+01:00\n---\n\n");
  fs::create_symlink(outside / "n.md", lib_ / "link.md");
  EXPECT_TRUE(std::holds_alternative<NoteError::NotANote>(load_note(lib_, lib_ / "link.md").error().value));
}

TEST_F(NewNote, DiscardCases) {
  fs::create_directories(lib_ / ".hidden");
  write_text(lib_ / ".hidden" / "n.md", "x");
  write_text(lib_ / "n.txt", "x");
  TempDir outside;
  write_text(outside / "o.md", "x");
  const std::pair<fs::path, std::string> refused[] = {
      {lib_ / ".hidden" / "n.md", "Choose a note in your Library."},
      {lib_ / "n.txt", "Choose a note in your Library."},
      {outside / "o.md", "This note is outside your Library."},
  };
  for (const auto& [path, text] : refused) {
    auto r = discard(config_, path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), text);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_TRUE(discard(config_, lib_ / "missing.md"));
  const fs::path n = note("gone.md", "title: G\ntype: note\ndate: 2025-03-04T10:00:00+01:00\n", "");
  EXPECT_TRUE(discard(config_, n));
  EXPECT_FALSE(fs::exists(n));
  // A deletion that fails is reported, not taken for success.
  fs::create_directories(lib_ / "folder.md");
  EXPECT_FALSE(discard(config_, lib_ / "folder.md"));
}

TEST_F(NewNote, MeetingPathChecks) {
  write_text(lib_ / "a.MD", "x");
  write_text(lib_ / "a.md", "x");
  TempDir outside;
  write_text(outside / "o.md", "x");
  fs::create_symlink(outside / "o.md", lib_ / "l.md");
  EXPECT_TRUE(notes::validate_meeting_path(lib_ / "a.md", lib_));
  EXPECT_EQ(notes::validate_meeting_path(lib_ / "a.MD", lib_).error(), "meeting path must point to a .md file");
  EXPECT_EQ(notes::validate_meeting_path(lib_ / ".md", lib_).error(), "meeting path must point to a .md file");
  EXPECT_EQ(notes::validate_meeting_path(lib_ / "l.md", lib_).error(),
            "meeting path must be inside " + fs::canonical(lib_).string());
}

}  // namespace
}  // namespace orvane::new_note
