// A command's output never lands on what the user made: every way of naming a note, a
// meeting's file or a data file is refused with the place it belongs to, and a path of
// the user's own (new or existing) is left to the command.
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
  Places places{root / "meetings", root / "data"};
  Tree() {
    fs::create_directories(places.meetings / "memos");
    fs::create_directories(places.data / "research");
    fs::create_directories(root / "elsewhere");
    test_support::write_text(places.meetings / "2026-12-29-expenses.md", "---\ntitle: Expenses\n---\n");
    test_support::write_text(places.meetings / "2026-12-29-expenses.wav", "RIFF");
    test_support::write_text(places.meetings / "memos" / "2026-12-30-idea.MD", "memo");
    test_support::write_text(places.data / "jobs.json", "[]");
    test_support::write_text(root / "elsewhere" / "old.csv", "date\n");
    fs::create_symlink(places.meetings / "2026-12-29-expenses.md", root / "elsewhere" / "to-note.md");
    fs::create_symlink(places.meetings, root / "linked-meetings");
    fs::create_symlink(root / "nowhere" / "x.csv", root / "elsewhere" / "dangling.csv");
  }
};

TEST(OutputTarget, RefusesWhatTheUserMadeAndLeavesTheRest) {
  const Tree t;
  const std::string meetings = t.places.meetings.string();
  const std::string data = t.places.data.string();
  const struct {
    std::string what;
    fs::path target;
    Kind kind;
    std::optional<std::string> refused;  // the sentence's middle, after the path
  } cases[] = {
      {"a note", t.places.meetings / "2026-12-29-expenses.md", Kind::File,
       " is a note in your meetings folder (" + meetings + ")"},
      {"a note through ..", t.root / "elsewhere" / ".." / "meetings" / "2026-12-29-expenses.md", Kind::File,
       " (that is " + meetings + "/2026-12-29-expenses.md) is a note in your meetings folder (" + meetings + ")"},
      {"a link to a note", t.root / "elsewhere" / "to-note.md", Kind::File,
       " (that is " + meetings + "/2026-12-29-expenses.md) is a note in your meetings folder (" + meetings + ")"},
      {"a note through a linked folder", t.root / "linked-meetings" / "2026-12-29-expenses.md", Kind::File,
       " (that is " + meetings + "/2026-12-29-expenses.md) is a note in your meetings folder (" + meetings + ")"},
      {"a memo in a subfolder, upper-case suffix", t.places.meetings / "memos" / "2026-12-30-idea.MD", Kind::File,
       " is a note in your meetings folder (" + meetings + ")"},
      {"a meeting's audio", t.places.meetings / "2026-12-29-expenses.wav", Kind::File,
       " is a file in your meetings folder (" + meetings + ")"},
      {"a data file", t.places.data / "jobs.json", Kind::File, " is a file in Pellum's data directory (" + data + ")"},
      {"the meetings folder as a file", t.places.meetings, Kind::File, " is your meetings folder"},
      {"the data directory as a file", t.places.data, Kind::File, " is Pellum's data directory"},
      {"the meetings folder", t.root / "linked-meetings", Kind::Folder, " (that is " + meetings + ") is your meetings folder"},
      {"the data directory", t.places.data / ".", Kind::Folder, " (that is " + data + ") is Pellum's data directory"},
      {"a new file in the meetings folder", t.places.meetings / "export.csv", Kind::File, std::nullopt},
      {"a new file in the data directory", t.places.data / "export.csv", Kind::File, std::nullopt},
      {"an existing file of the user's", t.root / "elsewhere" / "old.csv", Kind::File, std::nullopt},
      {"a new file elsewhere", t.root / "elsewhere" / "new.csv", Kind::File, std::nullopt},
      {"a link to nothing yet", t.root / "elsewhere" / "dangling.csv", Kind::File, std::nullopt},
      {"a folder inside the data directory", t.places.data / "research", Kind::Folder, std::nullopt},
      {"a new folder inside the meetings folder", t.places.meetings / "backup", Kind::Folder, std::nullopt},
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
  EXPECT_TRUE(why->starts_with("../meetings/2026-12-29-expenses.md (that is " + t.places.meetings.string() +
                               "/2026-12-29-expenses.md) is a note in your meetings folder"))
      << *why;
  EXPECT_EQ(refusal("old.csv", Kind::File, t.places), std::nullopt);
}

}  // namespace output_target_test
}  // namespace orvane::note::output_target
