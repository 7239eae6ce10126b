// The meeting ids a library holds, and the claim that makes a note's id its own. Only
// the whole library tells one note from several, so every note the link router would
// read is read. An id that went out (`handed_ids.hpp` records each) stays with the note
// it went out for, whatever appears beside it: when another note holds it too (a copy
// made in a file manager or by a sync tool writes the original's, two hand-written
// notes of one day share the one their facts give), the newcomer is the one given an id
// of its own (written in it, `with_meeting_id`). Which note an id went out for is told
// by the record of it: the note at its place then, else the one note not named as a
// copy, else the one whose lines are those it held; only when none of these tells (or
// the id never went out and no name tells a copy) is every note that held it given one
// of its own, since a link carrying it may have meant either. A note about to be
// published takes a fresh id when another holds the one its facts give.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/handed_ids.hpp"

namespace orvane::note::markdown {

// Folders below the library's folder that are read.
inline constexpr int library_id_depth = 4;

struct HeldIds {
  std::filesystem::path path;  // as walked from the folder
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string own;                  // `meeting_id`
  bool written = false;             // the note writes its own
  std::string facts;                // `facts_meeting_id`
  std::vector<std::string> former;  // `former_meeting_ids`
};

struct LibraryIds {
  std::vector<HeldIds> notes;  // in the order a depth-first walk lists them
  bool whole = true;           // false: the budget or its time ended the walk first

  // The notes whose own id is `id`, and those that held it before.
  std::vector<const HeldIds*> holding(std::string_view id) const;
  std::vector<const HeldIds*> formerly_holding(std::string_view id) const;
  // Whether any note holds `id`, as its own or before.
  bool knows(std::string_view id) const;
};

// The ids of every note named "*.md" below `folder` (`depth` levels below the library's
// folder already), down to `library_id_depth` levels, never entering a link or a dot
// name; regular files only, within the note size cap and valid UTF-8. Every note
// charges `budget` one file; read on up to four threads.
LibraryIds library_meeting_ids(const std::filesystem::path& folder, int depth, const ActiveCorpusBudget& budget);

// A note about to be published in the library at `root`: `text` with a fresh id written
// in it when another note holds the id its facts give (as its own, or as one it was
// handed out for before) or the library could not be read whole; otherwise `text` as
// it is. `library` is the scan to decide by (kept current by
// a caller that publishes several: each published note is added to it).
std::string claimed_new_note(const LibraryIds& library, std::string text);
// The fresh id `claimed_new_note` would write, for a writer that renders the note from
// its record (`record_meeting_id`); none when the note keeps the id its facts give.
std::optional<std::string> id_for_new_note(const LibraryIds& library, std::string_view text);
// The record of the claimed text as one more note of `library`.
void add_published(LibraryIds& library, const std::filesystem::path& path, std::string_view text);

// The kinds of name a copy is given beside its note: a file manager's ("x (copy).md",
// "x (another copy).md", "x (3rd copy).md", "x copy 2.md", "x - Copy.md", "Copy of x.md"),
// a numbered one ("x (1).md"), a sync tool's conflict ("x.sync-conflict-<when>-<device>.md")
// and its conflicted copy ("x (conflicted copy 2027-01-02).md", "x (Ann's conflicted
// copy ...).md"). Pellum's own "-2" for a second note of one title is no copy.
enum class CopyName : std::uint8_t { file_manager, numbered, sync_conflict, conflicted_copy };
inline constexpr CopyName copy_names[] = {CopyName::file_manager, CopyName::numbered, CopyName::sync_conflict,
                                          CopyName::conflicted_copy};
std::optional<CopyName> copy_name(std::string_view file_name);

// Of `holders`, notes of the library at `root` that hold one id, the one it went out
// for, by `handed`, its record (none when it never went out): the one at its place
// then; else the one not named as a copy; else the one whose lines are those it had
// then. None when these do not tell one.
const HeldIds* went_out_for(const std::vector<const HeldIds*>& holders, const HandedId* handed,
                            const std::filesystem::path& root);

struct NoteNamed {
  enum Kind : std::uint8_t { none, one, several };
  Kind kind = none;
  std::filesystem::path path;  // for `one`
};

// The note an id names in the library at `root` (scanned whole as `library`), by every
// road: the note whose own id it is, of several the one it went out for; else the note
// it was handed out for (`handed`), while the note at that place is still the one (it
// holds the id it held then, or its lines), or the note holding the id that one held;
// else the note that held it before (`former_meeting_ids`), of several the one it went
// out for. `several` when none of these tells one.
NoteNamed note_named(const LibraryIds& library, const HandedIds& handed, const std::filesystem::path& root,
                     std::string_view id);

// For the note at `note` of the library at `root`, whose text is `text`: when other
// notes hold its id, each that is not the note it went out for is given a fresh id, and
// the fresh id this note is to write is returned when it is not that note either (the
// caller writes it, holding the note). None when its id is its own already, or when the
// library could not be read whole (said in the log).
std::optional<std::string> meeting_id_to_write(const std::filesystem::path& root, const std::filesystem::path& note,
                                               std::string_view text);

// The id of the note at `note` as it goes out now: as `meeting_id_to_write`, a fresh
// id written into the note under its lock (a busy lock retried for a few seconds) when
// the one it holds went out for another; then recorded as handed out for it
// (`record_handed_out`). Every road that hands a note's id out takes it from here.
std::expected<std::string, MarkdownError> claim_meeting_id(const std::filesystem::path& root,
                                                           const std::filesystem::path& note);

}  // namespace orvane::note::markdown
