// The meeting ids a library holds, and the claim that makes a note's id its own. Only
// the whole library tells one note from several, so every note the link router would
// read is read. An id that goes out is written into its note (`meeting_id`), so the note
// carries it through a rename, a move, an edit, a new title or date and a copied
// library; `handed_ids.hpp` records where it went out. What is left to tell is the note
// it went out for from a copy that carries the same id (a file manager's or a sync
// tool's copy, a backup): the note at the place it went out at; else the one that writes
// it over one whose facts alone give it; else the one not named as a copy. The other
// notes are the newcomers, each given an id of its own. When none of these tells, and
// the id went out, nothing is picked and nothing is written: every road says so and
// names the notes (`IdContested`); only an id that never went out is taken from every
// note that held it, since no one holds it for one of them. A note about to be
// published takes a fresh id when another holds the one its facts give.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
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

// Of `holders`, notes of the library at `root` that hold one id, those it may have gone
// out for by `handed`, its record (none when it never went out): the one at its place
// then; of the rest, those that write it, since every road that hands an id out writes
// it into its note and a note whose facts alone give it never had it written; of those,
// the ones not named as a copy. One when these tell; never chosen by their lines.
std::vector<const HeldIds*> went_out_for(const std::vector<const HeldIds*>& holders, const HandedId* handed,
                                         const std::filesystem::path& root);

struct NoteNamed {
  enum Kind : std::uint8_t { none, one, several };
  Kind kind = none;
  std::filesystem::path path;                     // for `one`
  std::vector<std::filesystem::path> paths = {};  // for `several`: the notes nothing tells apart
  bool former = false;  // they held it before, and each holds one of its own now
};

// The note an id names in the library at `root` (scanned whole as `library`), by every
// road: the note whose own id it is, of several the one it went out for; else, for a
// form only the AI apps were given (`handed` records it), the note holding the id it was
// handed out for, unless the note at its place now holds another; else the note that held
// it before (`former_meeting_ids`), of several the one it went out for. `several`, naming
// them, when none of these tells one.
NoteNamed note_named(const LibraryIds& library, const HandedIds& handed, const std::filesystem::path& root,
                     std::string_view id);

// Whether `handed`, a form that went out for a note holding another id, still names the
// note that holds that id: no note stands at its place holding another (one an earlier
// version gave an id of its own without telling the record).
bool names_its_holder(const std::filesystem::path& root, const HandedId& handed);

// Two notes or more hold the id that went out for one meeting, and nothing tells which
// it went out for: neither is handed out under it.
struct IdContested {
  std::string id;
  std::vector<std::filesystem::path> holders;
};

// "the id <id> went out for one meeting, and 2 notes hold it, “a.md” and “b.md”, which
// nothing tells apart: ..." with how to tell them apart; the notes by their places in
// the library at `root`.
std::string contested_text(const IdContested& contested, const std::filesystem::path& root);

struct ClaimError {
  std::variant<MarkdownError, IdContested> value;
  std::filesystem::path root;  // the library the notes are named in
  std::string text() const;
  const IdContested* contested() const;
};

// One library's ids and its record of what went out, read once for every claim made in
// it: a caller that claims or looks up several notes keeps one. Each claim keeps both as
// they stand on disk after it.
class IdClaims {
 public:
  explicit IdClaims(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  const HandedIds& handed() const { return handed_; }
  // Scanned on first use.
  const LibraryIds& library();
  NoteNamed named(std::string_view id);

  // The id the note at `note`, whose text is `text`, goes out under now, written into it
  // (under its lock, a busy lock retried for a few seconds) unless it writes it already,
  // and recorded as handed out for it (`record_handed_out`). Each other note holding that
  // id that it did not go out for (`went_out_for`) is given an id of its own first, and
  // so is this note when it is not the one: a form recorded for it at its place when no
  // note holds that, else a fresh one (`follow_new_id`). `IdContested` when nothing tells
  // which of the notes holding it the id went out for. A note outside the library, or a
  // library that could not be read whole (said in the log), keeps the id it holds.
  // Without `carried`, an id that stays on this computer (the event log's), a note that
  // keeps its id is left as it is.
  std::expected<std::string, ClaimError> claim(const std::filesystem::path& note, std::string_view text,
                                               bool carried = true);

  // As `claim`, but this note's own new id is returned, not written: the caller writes it
  // as it rewrites the note. None when the note keeps its id, contested included (logged).
  std::optional<std::string> id_to_write(const std::filesystem::path& note, std::string_view text);

 private:
  struct Settled;
  std::expected<Settled, IdContested> settle(const std::filesystem::path& note, std::string_view text);
  // The id a newcomer that held `old` is given: a form recorded for it at its place that
  // no note holds, else a fresh one.
  std::string own_id_for(const std::filesystem::path& note, const std::string& old);
  // The note at `note` holds `now` in place of `old`: the scan and the record follow.
  void given(const std::filesystem::path& note, const std::string& old, const std::string& now);

  std::filesystem::path root_;
  HandedIds handed_;
  std::optional<LibraryIds> library_;
  std::set<std::string> taken_;
};

// For the note at `note` of the library at `root`: `IdClaims::id_to_write`.
std::optional<std::string> meeting_id_to_write(const std::filesystem::path& root, const std::filesystem::path& note,
                                               std::string_view text);

// The id of the note at `note` as it goes out now (`IdClaims::claim`). Every road that
// hands a note's id out takes it from here, or from an `IdClaims` it keeps.
std::expected<std::string, ClaimError> claim_meeting_id(const std::filesystem::path& root,
                                                        const std::filesystem::path& note, bool carried = true);

}  // namespace orvane::note::markdown
