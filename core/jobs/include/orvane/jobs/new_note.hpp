// Plain notes written by hand (front matter `type: note`, one "## Notes" list) and the
// recordings started from them: reading a note for its recording, merging its points
// with what was typed during the recording, and discarding a note with the processing
// that would write it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/calendar/event.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/frontmatter.hpp"

namespace orvane::new_note {

struct NoteError {
  struct NotFound {};
  struct NotANote {};
  struct Changed {};
  struct TooLarge {};
  struct Failed {
    std::string message;
  };
  std::variant<NotFound, NotANote, Changed, TooLarge, Failed> value;
  std::string text() const;
};

struct RecordingNote {
  std::vector<std::string> notes;
  std::optional<std::string> title;
  std::optional<calendar::CalendarEvent> event;
};

struct LoadedNote {
  std::filesystem::path path;  // canonical
  std::string text;
  markdown::Frontmatter frontmatter;
  std::string body;
};

inline constexpr std::string_view untitled = "Untitled note";

// Control characters removed, trimmed, at most 200 characters; "Untitled note" when empty.
std::string clean_title(std::string_view title);
// The points of a notes text: one per line, a leading "- " or "* " bullet removed.
std::vector<std::string> note_lines(std::string_view text);

// A note of the library folder: existing, a ".md" file inside the folder (checked
// again after its links are resolved), with front matter of type note.
std::expected<LoadedNote, NoteError> load_note(const std::filesystem::path& library, const std::filesystem::path& note);

std::expected<RecordingNote, NoteError> for_recording(const Config& config, const std::filesystem::path& note);

// The note's points, then each new line typed during the recording; none when empty.
std::optional<std::string> merge_recording_notes(const std::vector<std::string>& points,
                                                 const std::optional<std::string>& typed);

// The title of the file when it is a plain note.
std::optional<std::string> title_if_note(const std::filesystem::path& path);

// Deletes a note of the library with its audio and stops the jobs writing it. A failed
// deletion is reported unless a job was cancelled (the job then deletes the note).
std::expected<void, std::string> discard(const Config& config, const std::filesystem::path& note);

}  // namespace orvane::new_note

namespace orvane::notes {

// A ".md" note inside the meetings folder, compared after both are resolved.
std::expected<void, std::string> validate_meeting_path(const std::filesystem::path& candidate,
                                                       const std::filesystem::path& meetings);

}  // namespace orvane::notes
