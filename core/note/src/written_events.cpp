// The two events built from a written note.
#include "orvane/note/written_events.hpp"

namespace orvane::note {

events::OrvaneEvent audio_processed_event(const markdown::WriteResult& note, std::string source_path) {
  return events::AudioProcessed{
      .path = note.path.string(),
      .title = note.title,
      .word_count = note.words,
      .content_type = std::string(markdown::written_form(note.content_type)),
      .source_path = std::move(source_path),
  };
}

events::OrvaneEvent recording_completed_event(const markdown::WriteResult& note, std::string duration) {
  return events::RecordingCompleted{
      .path = note.path.string(),
      .title = note.title,
      .word_count = note.words,
      .content_type = std::string(markdown::written_form(note.content_type)),
      .duration = std::move(duration),
  };
}

}  // namespace orvane::note
