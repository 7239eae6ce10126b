#include <gtest/gtest.h>

#include "orvane/note/written_events.hpp"

namespace orvane::note {
namespace {

TEST(EventLog, BuildersTakeTheWrittenNote) {
  markdown::WriteResult note{"/m/2025-03-04-sync.md", "Sync", 321, markdown::ContentType::Dictation};
  EXPECT_EQ(audio_processed_event(note, "/in/a.wav"),
            events::OrvaneEvent(events::AudioProcessed{"/m/2025-03-04-sync.md", "Sync", 321, "dictation", "/in/a.wav"}));
  EXPECT_EQ(recording_completed_event(note, "12m 5s"),
            events::OrvaneEvent(events::RecordingCompleted{"/m/2025-03-04-sync.md", "Sync", 321, "dictation", "12m 5s"}));
}

}  // namespace
}  // namespace orvane::note
