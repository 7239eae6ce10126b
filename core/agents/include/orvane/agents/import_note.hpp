// What the archive importers share: their error, the steps they report as they go, the
// title slug of a note's file name, JSON-quoted front-matter values, the meetings folder
// made ready, and a new note published so that it never replaces a file and is
// owner-only from its first byte. Both programs call the importers; each shows the steps its own way.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/note/library_meeting_ids.hpp"

namespace orvane::agents::importers {

struct ImportError {
  struct TextFolderMissing { std::filesystem::path path; };
  struct GranolaFolderMissing { std::filesystem::path path; };
  struct NoHomeDirectory {};
  struct Unreadable { std::filesystem::path path; IoError error; };
  struct NotUtf8 { std::filesystem::path path; };
  struct WriteFailed { std::string name; IoError error; };
  // The meetings folder or the export folder could not be made ready or listed: the
  // system's own text, nothing beneath it.
  struct Io { IoError error; };
  using Variant = std::variant<TextFolderMissing, GranolaFolderMissing, NoHomeDirectory, Unreadable, NotUtf8,
                               WriteFailed, Io>;

  template <orvane::detail::AlternativeOf<Variant> A>
  ImportError(A alt) : value(std::move(alt)) {}
  std::string text() const;
  // The I/O failure under "could not read" and "could not write", else none.
  const IoError* cause() const;

  Variant value;
};

template <class T = void>
using ImportResult = std::expected<T, ImportError>;

struct ImportCounts {
  std::size_t imported = 0;
  std::size_t skipped = 0;
};

// One file's outcome, reported the moment it is known, so a caller can show progress
// and a failure later in the run leaves the earlier lines shown.
struct ImportStep {
  enum class Kind { Imported, WouldImport, Skipped };
  Kind kind = Kind::Imported;
  std::filesystem::path source;  // the file read, as the walk found it
  std::string note;              // the note's file name; empty when skipped before it had one
  std::string reason;            // why it was skipped
  // For a note (to be) written: what of the file was not taken and what stood in for
  // it, as one clause; empty when everything was taken.
  std::string notice;
};
using ImportObserver = std::function<void(const ImportStep&)>;

// The skip reason of a file whose note would be larger than a note may be: every
// reader refuses such a note, so none is written ("too large (over the 16 MiB a note
// may hold)").
std::string too_large_reason();

// Lower-cased; every run of characters that are not Unicode letters or digits joins
// the rest with one "-" ("Q3 Planning: Kick-off!" gives "q3-planning-kick-off").
std::string title_slug(std::string_view title);

// The bytes one file name may hold.
inline constexpr std::size_t name_max = 255;

// `text` cut to at most `most` bytes at a character boundary, a trailing "-" dropped;
// unchanged when it fits. A title too long for a file name still names its note.
std::string cut_to_fit(std::string_view text, std::size_t most);

// "<date>-<slug>.md" for a note's date (its first ten bytes) and title slug, the slug
// cut so that the name fits one file name.
std::string note_file_name(std::string_view date, std::string_view slug);

// A double-quoted JSON string, which YAML reads back as the same text; invalid UTF-8
// is replaced first.
std::string json_string(std::string_view text);

// The folder created with its missing parents (owner-only), then resolved.
std::expected<std::filesystem::path, IoError> prepare_output_dir(const std::filesystem::path& dir);

enum class NoteCreated { Written, Exists };

// Publishes `name` (one plain entry name) in `dir` through the note's staged writer:
// written, synced and proved under a hidden staging name (mode 0600), then renamed to
// `name` without replacing anything, so a writer killed mid-write leaves nothing under
// `name`. A name taken, even meanwhile, is Exists and nothing is touched; a failed
// write leaves no copy behind. A note whose meeting id another note of `library` holds
// is given one of its own (`note::markdown::claimed_new_note`), and a written note joins
// `library`, so the notes of one import are told apart too.
std::expected<NoteCreated, IoError> create_note(const std::filesystem::path& dir, std::string_view name,
                                                std::string_view text, note::markdown::LibraryIds& library);

}  // namespace orvane::agents::importers
