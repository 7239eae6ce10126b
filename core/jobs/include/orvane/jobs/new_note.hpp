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

#include "orvane/base/errors.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/frontmatter.hpp"

namespace orvane::jobs::new_note {

struct NoteError {
  struct NotFound {};
  struct NotANote {};
  struct Changed {};
  struct TooLarge {};
  struct OutsideLibrary {};
  struct NotInLibrary {};  // hidden, or not a ".md" file
  struct NotMarkdownFile {};
  struct OutsideMeetings { std::filesystem::path root; };
  struct Failed {
    std::string message;
  };
  using Variant = std::variant<NotFound, NotANote, Changed, TooLarge, OutsideLibrary, NotInLibrary, NotMarkdownFile,
                               OutsideMeetings, Failed>;

  template <orvane::detail::AlternativeOf<Variant> A>
  NoteError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

struct RecordingNote {
  std::vector<std::string> notes;
  std::optional<std::string> title{};
  std::optional<calendar::CalendarEvent> event{};
};

// The calendar event a note is linked to, as the note window sends it.
struct NoteAssociation {
  std::string id;
  std::string account;
  std::string calendar_id;
  std::string start;
};
struct NoteEvent {
  std::string title;
  std::vector<std::string> attendees;
  std::optional<NoteAssociation> association{};
};

// One edit from the note window; absent fields change nothing. `event`: absent keeps
// the link, a present none removes it.
struct NoteChanges {
  std::optional<std::string> title{};
  std::optional<std::string> notes{};
  std::optional<std::string> expected{};
  std::optional<std::string> expected_title{};
  std::optional<std::optional<NoteEvent>> event{};
};

inline constexpr std::size_t max_notes_bytes = 524'288;

struct LoadedNote {
  std::filesystem::path path;  // canonical
  std::string text;
  note::markdown::Frontmatter frontmatter;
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

// Links the front matter to the event (checked association, at most 200 attendees), or
// removes every calendar field.
void apply_event(note::markdown::Frontmatter& fm, const std::optional<NoteEvent>& event);

// A new note in the library folder; its path.
std::expected<std::filesystem::path, NoteError> create(const config::Config& config, std::string_view title,
                                                       const std::optional<NoteEvent>& event);
// Applies an edit made against the note as the window last loaded it.
std::expected<void, NoteError> save(const config::Config& config, const std::filesystem::path& note, const NoteChanges& changes);

std::expected<RecordingNote, NoteError> for_recording(const config::Config& config, const std::filesystem::path& note);

// The note's points, then each new line typed during the recording; none when empty.
std::optional<std::string> merge_recording_notes(const std::vector<std::string>& points,
                                                 const std::optional<std::string>& typed);

// The title of the file when it is a plain note.
std::optional<std::string> title_if_note(const std::filesystem::path& path);

// Deletes a note of the library with its audio and stops the jobs writing it. A failed
// deletion is reported unless a job was cancelled (the job then deletes the note).
std::expected<void, NoteError> discard(const config::Config& config, const std::filesystem::path& note);

// A ".md" note inside the meetings folder, compared after both are resolved.
std::expected<void, NoteError> validate_meeting_path(const std::filesystem::path& candidate,
                                                     const std::filesystem::path& meetings);

}  // namespace orvane::jobs::new_note
