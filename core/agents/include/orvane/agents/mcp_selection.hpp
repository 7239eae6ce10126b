// The selection of meetings shared with AI apps through the MCP server
// (`mcp-selection.json`): the meetings, the id each keeps across rewrites, and the
// expansion of the file into the (note, id) entries the server offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/agents/mcp_error.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::agents::pellum_mcp {

struct Selection {
  std::uint32_t version = 0;
  std::vector<std::string> meetings;         // absolute paths
  std::map<std::string, std::string> ids;    // keyed by the entry of `meetings`

  static const json::Record<Selection>& json_record();
  bool operator==(const Selection&) const = default;
};

// At most this many meetings may be shared at once.
inline constexpr std::size_t selection_limit = 100;
// A selection file larger than this is not read: a hundred entries of the longest path,
// in `meetings` and in `ids`, fit well within it.
inline constexpr std::size_t selection_size_limit = std::size_t{1} << 20;

// "The list of shared meetings could not be read." / "... is invalid. Nothing is shared."
std::string_view message(SelectionError error);

// "the selection file <shown> is not valid: <reason>" (or "could not be read: ...").
std::string describe(const SelectionFailure& failure, std::string_view shown);

// The kind's sentence followed by the description: what an app or the person reads.
std::string message(const SelectionFailure& failure, std::string_view shown);

// The file's bytes as a selection. A selection that reads but is too long, or holds an
// empty or relative entry, is invalid as well: nothing of it is shared. The reason names
// the first entry at fault (and how many more are), or the count and the limit.
std::expected<Selection, SelectionFailure> parse_selection(std::string_view bytes);

// A missing file is an empty selection: nothing is shared. A link, a folder, any other
// entry that is not a regular file, and a file over `selection_size_limit` do not read.
std::expected<Selection, SelectionFailure> read_selection(const std::filesystem::path& path);

// What a server that shares nothing says, on standard error and in its instructions:
// why nothing is shared (no file, an empty list, a file that does not read and what in
// it does not) and how meetings get shared. None while the selection lists a meeting. `shown` is the
// selection file as the text names it.
std::optional<std::string> nothing_shared_notice(const std::filesystem::path& path, std::string_view shown);

// PELLUM_MCP_SELECTION when set ("~/" expanded; a relative one is refused at start), else
// home/.pellum/mcp-selection.json, with "/nonexistent" for an unknown home.
std::filesystem::path default_selection_path();

// The file's text: "version" 2, "meetings", and "ids" unless empty; two-space
// indentation, no line feed after the closing brace.
std::string selection_text(const Selection& selection);

// Replaces the file atomically (a 0600 ".tmp" sibling renamed over it), creating its
// folder. `InvalidSelectionPath` ("Invalid MCP selection path") for a path without a
// file name; otherwise the system's failure (its own text), the old file left as it was.
std::expected<void, McpError> write_selection_at(const std::filesystem::path& path, const Selection& selection);

// The first 8 bytes of the SHA-256 digest of `bytes` as 16 lowercase hex digits.
std::string short_digest(std::string_view bytes);

// The meeting's id (`note::markdown::meeting_id`): the one the note writes for itself,
// else 16 lowercase hex digits of a digest of its date, captured_at and type (of the
// whole text without a date), so the id survives a rename, a move and edits of the
// title and body.
std::string derive_meeting_id(std::string_view note_text);

// The id the note at `path` gets when it is shared now: the stored one, else the derived
// one with "-2", "-3", ... until no other path holds it.
std::string assign_meeting_id(const Selection& selection, const std::string& path, std::string_view note_text);

struct SelectedMeeting {
  std::string path;         // the note, where it is now
  std::string id;           // what it is offered under
  std::string listed = {};  // the entry as the selection lists it, when that is not `path`
  bool archived = false;    // its note was moved into the meetings folder's archive
  // No note of the meetings folder was found to be it: its path is gone, or lies outside
  // the folder, and no note there holds the id it was shared under.
  bool found = true;
  // The notes that hold the id it went out under when nothing tells which it is: none is
  // served under it.
  std::vector<std::string> holders = {};
  bool operator==(const SelectedMeeting&) const = default;
};

// The shared meetings in order, each listed path once, with the id each is offered
// under and where its note is now in the meetings folder `meetings_dir`. The path an
// entry lists is a hint: an entry is found by the id it was shared under (a rename, a
// move, a copied library the settings point at) through `note::markdown::note_named`,
// whenever the note at its path is not the one (gone, outside the meetings folder,
// another note); a path that is gone and lies outside the folder is read as the place
// below it that a record of what went out ends it with (`HandedIds::place_ending`: the
// library copied, or its folder moved). Each note found is claimed
// (`note::markdown::IdClaims::claim`) unless it writes an id that went out for it where
// it lies: it carries its id from then on, and a copy of it is given one of its own, or
// the entry names the notes nothing tells apart (`holders`). The id is the stored one;
// else the form the apps were given for the meeting before (an id handed out while its
// note held the one it holds), whatever joined or left the list or changed in the note;
// else the note's own; an entry found nowhere is offered under its path's digest. Every
// id offered is recorded as handed out for its note (`note::markdown::record_handed_out`).
std::vector<SelectedMeeting> select_meetings(const Selection& selection, const std::filesystem::path& meetings_dir);

// The entries of `entries` (as `select_meetings` gave them) that `id`, which none of
// them is offered under, named when it was offered by an earlier version that recorded
// nothing: the digest of an id the note holds or held and its title, and its path's
// digest; with `held_ids`, also an id its note holds or held itself.
std::vector<SelectedMeeting> offered_before(const std::vector<SelectedMeeting>& entries, std::string_view id,
                                            bool held_ids);

enum class SharedNamed : std::uint8_t { none, one, several };

struct SharedLookup {
  SharedNamed named = SharedNamed::none;
  const SelectedMeeting* entry = nullptr;  // for `one`
  // For `several`: the notes of the meetings folder that hold the id, when nothing tells
  // them apart; empty when notes that held it each hold one of their own now, or it names
  // several shared entries by an earlier version's form.
  std::vector<std::filesystem::path> holders = {};
};

// The entry of `entries` an AI app names by `id`: the one offered under it; else the
// one whose note `id` names (`note::markdown::note_named` over the meetings folder
// `meetings_dir`); else the one an earlier version's form names (`offered_before`).
// `several` when `id` names more than one of them.
SharedLookup shared_meeting_named(const std::vector<SelectedMeeting>& entries, const std::filesystem::path& meetings_dir,
                                  std::string_view id, bool held_ids);

}  // namespace orvane::agents::pellum_mcp
