// What Pellum handed out: each meeting id that went out (a webhook's payload, test or
// delivery, the AI apps' server, a share, a link) with the note it went out for as that
// note stood then: its place in the meetings folder and the id it held, which the note
// itself carries from then on (`claim_meeting_id` writes it). Kept in the meetings folder
// itself (".pellum/meeting-ids.json"), its places relative to that folder, so a copied
// library carries it and it holds there too. Read to tell the note an id went out for
// from a copy of it that carries the same id (the note at the place it went out at), and
// to find the note a form only the AI apps were given names (the note holding the id it
// held). Every road that hands an id out records it here (`record_handed_out`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::note::markdown {

struct HandedId {
  std::string id;     // as it went out, a suffix included
  std::string place;  // the note's path below the meetings folder, "/" between names
  std::string held;   // the note's own id then (`meeting_id`)
  std::string at;     // when the record last changed, RFC 3339
  // The places it went out at before, the latest last (at most `earlier_places_kept`):
  // what a selection written then may still name.
  std::vector<std::string> earlier = {};
  bool operator==(const HandedId&) const = default;
  static const json::Record<HandedId>& json_record();
};

inline constexpr std::size_t earlier_places_kept = 4;

struct HandedIds {
  std::uint32_t version = 1;
  std::vector<HandedId> ids;  // each id once
  static const json::Record<HandedIds>& json_record();

  const HandedId* find(std::string_view id) const;
  // The records of ids handed out for the note at `place`, the latest first; with
  // `earlier`, then those handed out for a note that was there before.
  std::vector<const HandedId*> at_place(std::string_view place, bool earlier = false) const;
  // The place, below the meetings folder, of a note listed by a path that lies outside it
  // (a selection written before the library was copied or its folder moved): the longest
  // place, or earlier place, of a record that the path ends with.
  std::optional<std::string> place_ending(std::string_view path) const;
};

// At most this many are kept: past it, the records changed longest ago give way, and
// the log says so.
inline constexpr std::size_t handed_ids_kept = 200'000;

std::filesystem::path handed_ids_path(const std::filesystem::path& meetings_dir);

// What the file holds; nothing when it is missing or does not read (the log says why,
// and the next record sets a file that does not read aside).
HandedIds read_handed_ids(const std::filesystem::path& meetings_dir);

// The note's path below `meetings_dir`, "/" between names (links resolved where the
// names alone do not tell); none for a note outside it.
std::optional<std::string> place_in(const std::filesystem::path& meetings_dir, const std::filesystem::path& note);

// The note of `meetings_dir` at `place`.
std::filesystem::path path_of_place(const std::filesystem::path& meetings_dir, std::string_view place);

// Whether the note at `place` lies in the meetings folder's archive.
bool archived_place(std::string_view place);

struct HandingOut {
  std::string id;               // what goes out
  std::filesystem::path note;   // the note it goes out for
  std::string text;             // that note's text as it goes out
};

// Records that each id goes out for its note: its place and the id it holds, replacing
// what an earlier record of that id said. A note outside `meetings_dir` is not recorded;
// nothing is written when every record already says it. `read`, when given, is the file
// as the caller read it just before, and is kept as the file now says.
std::expected<void, IoError> record_handed_out(const std::filesystem::path& meetings_dir,
                                               const std::vector<HandingOut>& handed, HandedIds* read = nullptr);

// The records of the note that was at `from` name `to`: a rename or move Pellum made.
std::expected<void, IoError> follow_moved_note(const std::filesystem::path& meetings_dir,
                                               const std::filesystem::path& from, const std::filesystem::path& to);

// The note at `place`, which held `old`, was given `now` as an id of its own (it was a
// copy of the note `old` went out for): the forms handed out for it there while it held
// `old` (the AI apps', a suffix: every id but `old` itself) name `now`, so they go on
// naming it and never the note that keeps `old`. `read` as for `record_handed_out`.
std::expected<void, IoError> follow_new_id(const std::filesystem::path& meetings_dir, std::string_view place,
                                           std::string_view old, std::string_view now, HandedIds* read = nullptr);

}  // namespace orvane::note::markdown
