#include <gtest/gtest.h>

#include <string>

#include "orvane/jobs/new_note.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::jobs::new_note {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;

class NewNote : public ::testing::Test {
 protected:
  TempDir tmp_;
  fs::path lib_ = tmp_.path() / "lib";
  ScopedEnv env_{"ORVANE_DATA_DIR", (tmp_.path() / "data").string()};
  config::Config config_;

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
  EXPECT_TRUE(std::holds_alternative<NoteError::NotFound>(for_recording(config_, lib_ / "gone.md").error().value));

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
    EXPECT_EQ(r.error().text(), text);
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
  EXPECT_TRUE(jobs::new_note::validate_meeting_path(lib_ / "a.md", lib_));
  EXPECT_EQ(jobs::new_note::validate_meeting_path(lib_ / "a.MD", lib_).error().text(), "meeting path must point to a .md file");
  EXPECT_EQ(jobs::new_note::validate_meeting_path(lib_ / ".md", lib_).error().text(), "meeting path must point to a .md file");
  EXPECT_EQ(jobs::new_note::validate_meeting_path(lib_ / "l.md", lib_).error().text(),
            "meeting path must be inside " + fs::canonical(lib_).string());
}

std::string body_of(const fs::path& p) {
  const std::string text = test_support::read_text(p);
  return text.substr(text.find("\n---\n") + 5);
}

TEST_F(NewNote, CreateWritesAnEmptyNotesSection) {
  auto empty = create(config_, "\x01", std::nullopt);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(title_if_note(*empty), "Untitled note");
  EXPECT_EQ(body_of(*empty), "\n## Notes\n\n");
  auto colon = create(config_, "Plan: Q3 ", std::nullopt);
  ASSERT_TRUE(colon);
  EXPECT_EQ(title_if_note(*colon), "Plan: Q3");
}

TEST_F(NewNote, SaveRewritesTheNotesSection) {
  const std::string fm = "title: N\ntype: note\ndate: 2025-03-04T10:00:00+01:00\n";
  struct Case {
    std::string body;
    NoteChanges changes;
    std::string want_body;
  };
  const Case cases[] = {
      {"## Notes\n\n- old\n\n## Second\n\ntext\n", {.notes = "new"}, "## Notes\n\n- new\n\n## Second\n\ntext\n"},
      {"## Notes\n\n- old\n\n## Second\n\ntext\n", {.notes = ""}, "## Notes\n\n## Second\n\ntext\n"},
      {"\nloose text\n", {.notes = "a\n* b"}, "## Notes\n\n- a\n- b\n\nloose text\n"},
      {"## Notes\n\n- old\n", {.notes = "x", .expected = " * old "}, "## Notes\n\n- x\n"},
  };
  for (const auto& c : cases) {
    const fs::path p = note("s.md", fm, c.body);
    auto saved = save(config_, p, c.changes);
    ASSERT_TRUE(saved) << c.body << saved.error().text();
    EXPECT_EQ(body_of(p).substr(1), c.want_body) << c.body;
  }
}

// A save rewrites what it changed and leaves the user's front matter as they wrote it:
// the date with its offset, quoting, a flow list and a comment.
TEST_F(NewNote, SaveKeepsTheUsersFrontMatter) {
  const std::string fm = "title: 'N'\ntype: note\ndate: 2025-03-04T10:00:00+01:00 # Berlin\nattendees: [Ann, Bo]\n";
  const struct {
    NoteChanges changes;
    std::string want;
  } cases[] = {
      {{.notes = "x"}, fm},
      {{.title = "Renamed"}, "title: Renamed\n" + fm.substr(fm.find('\n') + 1)},
  };
  for (const auto& c : cases) {
    const fs::path p = note("kept.md", fm, "## Notes\n\n- old\n");
    ASSERT_TRUE(save(config_, p, c.changes));
    const std::string text = test_support::read_text(p);
    EXPECT_TRUE(text.starts_with("---\n" + c.want + "---\n\n## Notes\n\n")) << text;
  }
}

TEST_F(NewNote, SaveRefusals) {
  const std::string fm = "title: N\ntype: note\ndate: 2025-03-04T10:00:00+01:00\n";
  const fs::path twice = note("t.md", fm, "## Notes\n\n- a\n\n## Notes\n\n- b\n");
  EXPECT_TRUE(std::holds_alternative<NoteError::Changed>(save(config_, twice, {.notes = "x"}).error().value));
  const fs::path p = note("r.md", fm, "## Notes\n\n- a\n");
  EXPECT_TRUE(std::holds_alternative<NoteError::Changed>(save(config_, p, {.notes = "x", .expected = "b"}).error().value));
  EXPECT_TRUE(
      std::holds_alternative<NoteError::Changed>(save(config_, p, {.expected_title = "Other"}).error().value));
  EXPECT_TRUE(save(config_, p, {.notes = std::string(max_notes_bytes, 'x')}));
  EXPECT_TRUE(std::holds_alternative<NoteError::TooLarge>(
      save(config_, p, {.notes = std::string(max_notes_bytes + 1, 'x')}).error().value));
  EXPECT_TRUE(std::holds_alternative<NoteError::NotFound>(save(config_, lib_ / "none.md", {}).error().value));

  // Nothing to change in a note as the window wrote it: the file is not touched.
  auto same = create(config_, "Same", std::nullopt);
  ASSERT_TRUE(same);
  ASSERT_TRUE(save(config_, *same, {.notes = "a"}));
  const auto mtime = fs::last_write_time(*same);
  ASSERT_TRUE(save(config_, *same, {.notes = "- a"}));
  EXPECT_EQ(fs::last_write_time(*same), mtime);
}

// Two windows of one note: a save whose words the file already holds (the other window
// saved them first) is no conflict and writes nothing; one that would replace words this
// window never saw is refused.
TEST_F(NewNote, SaveOfWhatTheFileHoldsIsNoConflict) {
  struct Case {
    const char* name;
    NoteChanges changes;
    bool refused;
  };
  const Case cases[] = {
      {"the same lines", {.notes = "a\nb", .expected = "a"}, false},
      {"the same lines, bulleted", {.notes = "- a\n- b\n", .expected = ""}, false},
      {"the same title", {.title = " Plan ", .expected_title = "Old"}, false},
      {"other lines", {.notes = "a\nc", .expected = "a"}, true},
      {"another title", {.title = "New", .expected_title = "Old"}, true},
      {"the same lines, another title", {.title = "New", .notes = "a\nb", .expected = "a", .expected_title = "Old"}, true},
  };
  for (const auto& c : cases) {
    auto made = create(config_, "Plan", std::nullopt);
    ASSERT_TRUE(made);
    const fs::path p = *made;
    ASSERT_TRUE(save(config_, p, {.notes = "a\nb"}));
    const std::string before = test_support::read_text(p);
    auto saved = save(config_, p, c.changes);
    EXPECT_EQ(!saved, c.refused) << c.name;
    if (!saved) {
      EXPECT_TRUE(std::holds_alternative<NoteError::Changed>(saved.error().value)) << c.name;
    }
    EXPECT_EQ(test_support::read_text(p), before) << c.name;
  }
}

TEST_F(NewNote, EventsLinkChecked) {
  note::markdown::Frontmatter fm;
  NoteEvent event{"Sync", {}, NoteAssociation{"id1", std::string(321, 'a'), "cal", "2025-03-04T10:00:00Z"}};
  for (int i = 0; i < 250; ++i) event.attendees.push_back(i == 0 ? "  " : "p" + std::to_string(i));
  apply_event(fm, event);
  EXPECT_EQ(fm.calendar_event, "Sync");
  EXPECT_FALSE(fm.calendar_association);  // the account is too long
  EXPECT_EQ(fm.attendees.size(), 200u);
  EXPECT_EQ(fm.attendees.front(), "p1");
  event.association->account = "me";
  event.association->start = "2025-03-04T10:00:00+00:00";
  apply_event(fm, event);
  ASSERT_TRUE(fm.calendar_association);
  EXPECT_EQ(fm.calendar_association->start, "2025-03-04T10:00:00Z");
  event.association->start = "tomorrow";
  apply_event(fm, event);
  EXPECT_FALSE(fm.calendar_association);
  apply_event(fm, std::nullopt);
  EXPECT_FALSE(fm.calendar_event);
  EXPECT_TRUE(fm.attendees.empty());
}

}  // namespace
}  // namespace orvane::jobs::new_note
