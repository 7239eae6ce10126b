// The meeting view's section edit and annotation over a small library: refusals that
// leave the note byte for byte (a stale section, a note outside the library, a busy
// slot, blank text), the saved edit and the annotation placed before the transcript,
// and the change slot free again after a step that throws.
#include "orvane/desktop_library/meeting_edits.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "orvane/base/util/files.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_library::commands {
namespace {

namespace fs = std::filesystem;
using test_support::write_text;

constexpr std::string_view planning =
    "---\ntitle: \"Planning\"\ntype: meeting\ndate: 2024-05-02T09:30:00Z\nduration: 0s\n---\n"
    "\n## Summary\n\nWe planned the release.\n\n## Action Items\n\n- [ ] @Ana: Send the deck\n\n"
    "## Transcript\n\n[00:01] hi\n";

struct EditRig {
  test_support::TempDir root;
  fs::path home = fs::canonical(root.path()) / "home";
  fs::path meetings = home / "meetings";
  fs::path note = meetings / "2024-05-02-planning.md";
  fs::path config = home / "config.toml";
  test_support::ScopedEnv home_env{"HOME", home.string()};
  std::shared_ptr<desktop_state::commands::ResummarizeSlot> slot =
      std::make_shared<desktop_state::commands::ResummarizeSlot>();
  MeetingEditServices services{std::make_shared<const desktop_state::Settings>(config), {}};

  EditRig() {
    fs::create_directories(meetings);
    write_text(config, "output_dir = \"" + meetings.string() + "\"\n");
    write_text(note, std::string(planning));
    write_text(home / "outside.md", std::string(planning));
  }
  std::string text() const { return base::util::read_file(note).value_or("<unreadable>"); }
  std::string edit(const fs::path& path, std::string_view heading, std::string_view expected) {
    auto done = update_meeting_section(slot, services, path.string(), heading, expected, "We shipped.");
    return done ? "<saved>" : done.error().text();
  }
};

TEST(MeetingSectionEdit, RefusalsLeaveTheNoteByteForByte) {
  EditRig rig;
  const std::string m = rig.meetings.string();
  struct Case {
    fs::path path;
    std::string heading;
    std::string expected;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {rig.note, "Summary", "We planned the release!", "These notes changed since you started editing."},
      {rig.note, "Transcript", "[00:01] hi", "Only Pellum's sections can be edited here."},
      {rig.note, "Decisions", "", "That section isn't in this meeting anymore."},
      {rig.home / "outside.md", "Summary", "We planned the release.",
       rig.home.string() + "/outside.md is outside the meetings directory " + m},
      {rig.meetings / "gone.md", "Summary", "", "Cannot resolve " + m + "/gone.md: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heading + " " + c.path.string());
    EXPECT_EQ(rig.edit(c.path, c.heading, c.expected), c.answer);
    EXPECT_EQ(rig.text(), planning);
    EXPECT_FALSE(rig.slot->path);
  }
}

TEST(MeetingSectionEdit, SavesThroughACanonicalPathAndHoldsTheSlotMeanwhile) {
  EditRig rig;
  std::optional<fs::path> held;
  const base::util::Seam<MeetingEditSeam>::ScopedHook hook([&](std::string_view) { held = rig.slot->path; });
  EXPECT_EQ(rig.edit(rig.meetings / ".." / "meetings" / rig.note.filename(), "summary", "We planned the release."),
            "<saved>");
  EXPECT_EQ(held, rig.note);
  EXPECT_FALSE(rig.slot->path);
  EXPECT_NE(rig.text().find("## Summary\n\nWe shipped.\n\n## Action Items"), std::string::npos) << rig.text();
}

TEST(MeetingSectionEdit, AnotherChangeRunningRefusesBothCommands) {
  EditRig rig;
  auto other = desktop_state::commands::claim_resummarize_slot(rig.slot, "/library/Retro.md");
  ASSERT_TRUE(other);
  const std::string busy = "A resummarize is already in progress for /library/Retro.md. Please wait for it to finish.";
  EXPECT_EQ(rig.edit(rig.note, "Summary", "We planned the release."), busy);
  EXPECT_EQ(annotate_meeting(rig.slot, rig.services, rig.note.string(), "Call Ana").error().text(), busy);
  EXPECT_EQ(rig.text(), planning);
  EXPECT_EQ(rig.slot->path, fs::path("/library/Retro.md"));
}

TEST(MeetingSectionEdit, AThrowingStepFailsTheCommandAndFreesTheSlot) {
  EditRig rig;
  const base::util::Seam<MeetingEditSeam>::ScopedHook hook(
      [](std::string_view point) { throw std::runtime_error(std::string(point) + " broke"); });
  EXPECT_EQ(rig.edit(rig.note, "Summary", "We planned the release."), "edit task failed: section.write broke");
  EXPECT_EQ(annotate_meeting(rig.slot, rig.services, rig.note.string(), "Call Ana").error().text(),
            "note task failed: annotation.write broke");
  EXPECT_FALSE(rig.slot->path);
  EXPECT_EQ(rig.text(), planning);
  EXPECT_TRUE(desktop_state::commands::claim_resummarize_slot(rig.slot, rig.note));
}

TEST(MeetingAnnotation, BlankTextTouchesNothingAndALineGoesBeforeTheTranscript) {
  EditRig rig;
  auto other = desktop_state::commands::claim_resummarize_slot(rig.slot, "/library/Retro.md");
  ASSERT_TRUE(other);
  // Refused before the slot is even asked, and before the missing note is looked up.
  EXPECT_EQ(annotate_meeting(rig.slot, rig.services, (rig.meetings / "gone.md").string(), "  \n\t\n").error().text(),
            "Write something to add.");
  other->release();

  ASSERT_TRUE(annotate_meeting(rig.slot, rig.services, rig.note.string(), "  Call Ana about the deck \n"));
  const std::string after = rig.text();
  const auto notes = after.find("\n## Notes\n\n- [");
  ASSERT_NE(notes, std::string::npos) << after;
  EXPECT_NE(after.find(", post-meeting] Call Ana about the deck\n\n## Transcript\n", notes), std::string::npos)
      << after;
  EXPECT_FALSE(rig.slot->path);
}

}  // namespace
}  // namespace orvane::desktop_library::commands
