// The status line and the latest output: an output naming a note is stored only while
// the note's mutation lock can be taken, over notes of the test's own. And the discard:
// taken only by the capture it was asked for.
#include "orvane/desktop_state/capture_slots.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "orvane/desktop_state/app_state.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_state::commands {
namespace {

namespace fs = std::filesystem;
using test_support::write_text;

LatestOutput output_at(const fs::path& path) { return {"saved", "Standup", path.string(), "", "job-1"}; }

// Whatever was asked, withdrawn or left over, a capture's end takes only a discard that
// names it.
TEST(CaptureSlots, ADiscardIsTakenOnlyByTheCaptureItWasAskedFor) {
  struct Case {
    const char* name;
    std::function<void(CaptureDiscard&, std::uint64_t earlier, std::uint64_t now)> asking;
    bool taken;
    bool begun = true;  // the capture records while the discard is asked
  };
  const Case cases[] = {
      {"asked for this capture", [](CaptureDiscard& d, auto, auto now) { d.ask(now); }, true},
      {"asked for the capture running now", [](CaptureDiscard& d, auto, auto) { d.ask(d.running()); }, true},
      {"nothing asked", [](CaptureDiscard&, auto, auto) {}, false},
      {"asked for an earlier capture, never taken",
       [](CaptureDiscard& d, auto earlier, auto) { d.ask(earlier); }, false},
      {"asked for an earlier capture that has ended",
       [](CaptureDiscard& d, auto earlier, auto) {
         d.ask(earlier);
         d.end(earlier);
       },
       false},
      {"asked, then withdrawn: its stop found nothing",
       [](CaptureDiscard& d, auto, auto now) {
         d.ask(now);
         d.withdraw(now);
       },
       false},
      {"asked for the running capture while none ran", [](CaptureDiscard& d, auto, auto) { d.ask(d.running()); },
       false, false},
      {"an earlier capture's request withdrawn leaves this one's",
       [](CaptureDiscard& d, auto earlier, auto now) {
         d.ask(now);
         d.withdraw(earlier);
         d.end(earlier);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureDiscard discard;
    const std::uint64_t earlier = discard.draw();
    const std::uint64_t now = discard.draw();
    EXPECT_NE(earlier, 0u);
    EXPECT_NE(earlier, now);
    if (c.begun) discard.begin(now);
    c.asking(discard, earlier, now);
    discard.begin(now);
    EXPECT_EQ(discard.take(now), c.taken);
    EXPECT_FALSE(discard.take(now)) << "a request is used once";
    discard.end(now);
    EXPECT_EQ(discard.running(), 0u);
  }
}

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
