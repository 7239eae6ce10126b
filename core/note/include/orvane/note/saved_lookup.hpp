// Finds the one saved meeting note tied to a calendar occurrence through its
// `calendar_association`. The meetings folder is untrusted: it is walked through
// no-follow directory handles, only front matter blocks are read, fixed limits stop
// the walk with a message that sends the user to the Library, and a match is proved
// to be the same file, metadata and path again before it is returned.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "orvane/note/health_records.hpp"

namespace orvane::note::markdown {

// Limits of one lookup, all inclusive.
inline constexpr std::uint64_t saved_lookup_max_entries = 8192;
inline constexpr std::uint64_t saved_lookup_max_note_files = 4096;
inline constexpr std::uint64_t saved_lookup_max_dirs = 512;
inline constexpr std::uint64_t saved_lookup_max_metadata_bytes = 32u << 20;
inline constexpr std::uint64_t saved_lookup_max_frontmatter_bytes = 64u << 10;

// Why a lookup stopped. Every failure is a fixed sentence, so a reason is enough.
struct SavedLookupError {
  enum class Reason : std::uint8_t {
    InvalidAssociation,
    FolderUnopenable,
    FolderUnsafe,
    FolderNotRetained,
    FolderUnreadable,
    FolderUnverified,
    FolderChanged,
    SubfolderUnsafe,
    EntryUninspectable,
    EntryChanged,
    NoteUnsafe,
    NoteLinked,
    NoteUninspectable,
    MetadataUnreadable,
    MetadataTooLong,
    MetadataUnverified,
    ScanLimit,
    DirectoryLimit,
    FileLimit,
    MetadataLimit,
    Ambiguous,
    MatchMoved,
    MatchChanged,
    InvalidLocation,
  };
  Reason reason = Reason::MetadataUnreadable;

  SavedLookupError(Reason r) : reason(r) {}
  // The sentence for the user: "Could not read saved note metadata." and the like.
  std::string text() const;
  bool operator==(const SavedLookupError&) const = default;
};

// The association derived again through `CalendarAssociation::from_event`: the four
// fields validated and `start` in its canonical UTC form.
std::optional<CalendarAssociation> normalize_calendar_association(const CalendarAssociation& association);

struct SavedNoteMetadata {
  std::optional<std::string> frontmatter;  // the lines between the fences, with their line ends
  std::uint64_t bytes_read = 0;
};

// The front matter block of an open note, read from offset 0 and never past 64 KiB
// plus one byte.
std::expected<SavedNoteMetadata, SavedLookupError> read_saved_note_metadata(int note);

// Equal sizes and modification times (an out-of-range time counts as absent).
bool file_metadata_matches(const struct stat& a, const struct stat& b);

// The canonical path of the matching note, none when no note matches (or the folder
// does not exist).
std::expected<std::optional<std::filesystem::path>, SavedLookupError> find_saved_note_for_event(
    const std::filesystem::path& meetings_dir, const CalendarAssociation& association);

}  // namespace orvane::note::markdown
