// The status line and the latest output: an output naming a note is stored only while
// the note's mutation lock can be taken, over notes of the test's own.
#include "orvane/desktop_state/capture_slots.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "orvane/desktop_state/app_state.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_state::commands {
namespace {

namespace fs = std::filesystem;
using test_support::write_text;

LatestOutput output_at(const fs::path& path) { return {"saved", "Standup", path.string(), "", "job-1"}; }

TEST(CaptureSlots, StatusLineIsReplacedAndCleared) {
  Guarded<std::optional<std::string>> slot;
  set_status_text(slot, "Transcribing");
  EXPECT_EQ(slot.get(), "Transcribing");
  set_status_text(slot, std::nullopt);
  EXPECT_EQ(slot.get(), std::nullopt);
}

TEST(CaptureSlots, LatestOutputNamingANoteNeedsItsLock) {
  test_support::TempDir dir;
  const fs::path note = dir / "2026-03-02 standup.md";
  write_text(note, "---\ntitle: Standup\n---\n");
  write_text(dir / "other.md", "---\ntitle: Other\n---\n");
  fs::create_symlink(dir / "other.md", dir / "link.MD");
  write_text(dir / "capture.wav", "RIFF");
  write_text(dir / ".md", "not a note");

  struct Case {
    fs::path path;
    bool stored;
  };
  const Case cases[] = {
      {note, true},
      {dir / "capture.wav", true},  // no note, no lock
      {dir / ".md", true},          // a name that only begins with a dot has no extension
      {dir / "link.MD", false},     // the extension in any case; a link is refused
  };
  for (const auto& c : cases) {
    Guarded<std::optional<LatestOutput>> slot;
    EXPECT_EQ(remember_last_capture(slot, output_at(c.path)), c.stored) << c.path;
    EXPECT_EQ(slot.get().has_value(), c.stored) << c.path;
  }

  Guarded<std::optional<LatestOutput>> slot{output_at(note)};
  EXPECT_TRUE(remember_last_capture(slot, std::nullopt)) << "an empty value is stored as is";
  EXPECT_EQ(slot.get(), std::nullopt);
}

TEST(CaptureSlots, ANoteUnderARetiredMeetingIsNotOffered) {
  test_support::TempDir dir;
  const fs::path note = dir / "retired.md";
  write_text(note, "---\ntitle: Retired\n---\n");
  {
    auto held = note::MeetingMutation::lock(note, false);
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->retire_delete_journal());
  }
  Guarded<std::optional<LatestOutput>> slot{LatestOutput{"error", "Earlier", "/m/a.wav", "", {}}};
  EXPECT_FALSE(remember_last_capture(slot, output_at(note)));
  EXPECT_EQ(slot.get()->title, "Earlier") << "the slot keeps what it had";
}

}  // namespace
}  // namespace orvane::desktop_state::commands
