// A command's output never lands on what the user made, nor in a place Pellum owns: every
// way of naming a note, a meeting's file, a data file or a new file or folder in one of
// those places, or a file Pellum writes, is refused with the place it belongs to, and a
// path of the user's own (new or existing) is left to the command.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "orvane/note/output_target.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::note::output_target {
namespace output_target_test {

namespace fs = std::filesystem;

struct Tree {
  test_support::TempDir dir;
  fs::path root = dir.path();
  fs::path meetings = root / "meetings";
  fs::path data = root / "data";
  fs::path dictated = root / "elsewhere" / "dictated.md";
  Places places{{meetings, "your meetings folder", true},
                {data, "Pellum's data directory"},
                {dictated, "the file dictation writes into", false, true}};
  Tree() {
    fs::create_directories(meetings / "memos");
    fs::create_directories(data / "research");
    fs::create_directories(root / "elsewhere");
    test_support::write_text(meetings / "2026-12-29-expenses.md", "---\ntitle: Expenses\n---\n");
    test_support::write_text(meetings / "2026-12-29-expenses.wav", "RIFF");
    test_support::write_text(meetings / "memos" / "2026-12-30-idea.MD", "memo");
    test_support::write_text(data / "jobs.json", "[]");
    test_support::write_text(root / "elsewhere" / "old.csv", "date\n");
    fs::create_symlink(meetings / "2026-12-29-expenses.md", root / "elsewhere" / "to-note.md");
    fs::create_symlink(meetings, root / "linked-meetings");
    fs::create_symlink(root / "nowhere" / "x.csv", root / "elsewhere" / "dangling.csv");
  }
};

TEST(OutputTarget, RefusesWhatTheUserMadeAndLeavesTheRest) {
  const Tree t;
  const std::string meetings = t.meetings.string();
  const std::string data = t.data.string();
  const struct {
    std::string what;
    fs::path target;
    Kind kind;
    std::optional<std::string> refused;  // the sentence's middle, after the path
  } cases[] = {
      {"a note", t.meetings / "2026-12-29-expenses.md", Kind::File,
       " is a note in your meetings folder (" + meetings + ")"},
      {"a note through ..", t.root / "elsewhere" / ".." / "meetings" / "2026-12-29-expenses.md", Kind::File,
       " (that is " + meetings + "/2026-12-29-expenses.md) is a note in your meetings folder (" + meetings + ")"},
      {"a link to a note", t.root / "elsewhere" / "to-note.md", Kind::File,
       " (that is " + meetings + "/2026-12-29-expenses.md) is a note in your meetings folder (" + meetings + ")"},
      {"a note through a linked folder", t.root / "linked-meetings" / "2026-12-29-expenses.md", Kind::File,
       " (that is " + meetings + "/2026-12-29-expenses.md) is a note in your meetings folder (" + meetings + ")"},
      {"a memo in a subfolder, upper-case suffix", t.meetings / "memos" / "2026-12-30-idea.MD", Kind::File,
       " is a note in your meetings folder (" + meetings + ")"},
      {"a meeting's audio", t.meetings / "2026-12-29-expenses.wav", Kind::File,
       " is a file in your meetings folder (" + meetings + ")"},
      {"a data file", t.data / "jobs.json", Kind::File, " is a file in Pellum's data directory (" + data + ")"},
      {"the meetings folder as a file", t.meetings, Kind::File, " is your meetings folder"},
      {"the data directory as a file", t.data, Kind::File, " is Pellum's data directory"},
      {"the meetings folder", t.root / "linked-meetings", Kind::Folder, " (that is " + meetings + ") is your meetings folder"},
      {"the data directory", t.data / ".", Kind::Folder, " (that is " + data + ") is Pellum's data directory"},
      {"a new file in the meetings folder", t.meetings / "export.csv", Kind::File,
       " is in your meetings folder (" + meetings + ")"},
      {"a new file in a new folder of the meetings folder", t.meetings / "2027" / "export.csv", Kind::File,
       " is in your meetings folder (" + meetings + ")"},
      {"a new file in the data directory", t.data / "mic_mute", Kind::File,
       " is in Pellum's data directory (" + data + ")"},
      {"a new file in the meetings folder through a linked folder", t.root / "linked-meetings" / "new.md", Kind::File,
       " (that is " + meetings + "/new.md) is in your meetings folder (" + meetings + ")"},
      {"the file dictation writes into, not there yet", t.dictated, Kind::File, " is the file dictation writes into"},
      {"an existing file of the user's", t.root / "elsewhere" / "old.csv", Kind::File, std::nullopt},
      {"a new file elsewhere", t.root / "elsewhere" / "new.csv", Kind::File, std::nullopt},
      {"a link to nothing", t.root / "elsewhere" / "dangling.csv", Kind::File,
       " is a link to " + t.root.string() + "/nowhere/x.csv, which is not there"},
      {"a folder of the user's as a file", t.root / "elsewhere", Kind::File, " is a folder"},
      {"standard output", "-", Kind::File, std::nullopt},
      {"standard output as a folder", "-", Kind::Folder, " is standard output, not a folder"},
      {"a folder inside the data directory", t.data / "research", Kind::Folder,
       " is in Pellum's data directory (" + data + ")"},
      {"a new folder inside the meetings folder", t.meetings / "backup", Kind::Folder,
       " is in your meetings folder (" + meetings + ")"},
      {"a file beside the file dictation writes into", t.root / "elsewhere" / "dictated.csv", Kind::File, std::nullopt},
      {"a folder elsewhere", t.root / "elsewhere", Kind::Folder, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto why = refusal(c.target, c.kind, t.places);
    if (!c.refused) {
      EXPECT_EQ(why, std::nullopt);
      continue;
    }
    ASSERT_TRUE(why);
    EXPECT_TRUE(why->starts_with(c.target.string() + *c.refused + "; ")) << *why;
    EXPECT_TRUE(why->ends_with(c.kind == Kind::Folder ? " Choose another folder." : " Choose another path.")) << *why;
  }
}

// A relative target is judged from the working folder, as the command would write it.
TEST(OutputTarget, RelativeTargetsFromTheWorkingFolder) {
  const Tree t;
  const test_support::ScopedCwd cwd(t.root / "elsewhere");
  const auto why = refusal("../meetings/2026-12-29-expenses.md", Kind::File, t.places);
  ASSERT_TRUE(why);
  EXPECT_TRUE(why->starts_with("../meetings/2026-12-29-expenses.md (that is " + t.meetings.string() +
                               "/2026-12-29-expenses.md) is a note in your meetings folder"))
      << *why;
  EXPECT_EQ(refusal("old.csv", Kind::File, t.places), std::nullopt);
}

}  // namespace output_target_test
}  // namespace orvane::note::output_target
