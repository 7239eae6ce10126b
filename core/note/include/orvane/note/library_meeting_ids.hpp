// The meeting ids a library holds, and the claim that makes a note's id its own. Only
// the whole library tells one note from several, so every note the link router would
// read is read. A note is given an id of its own (written in it, `with_meeting_id`)
// when another note holds the id it holds: a note about to be published takes a fresh
// one when another holds the id its facts give, and an id handed out for a note that is
// there (a webhook, a share, a link, a re-summary) first gives a fresh one to it and to
// every other note that held the same (one its facts give, or one it writes, as a copy
// of a note writes the original's), since a link carrying that id may have meant either
// and now opens neither.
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

// For the note at `note` of the library at `root`, whose text is `text`: when other
// notes hold its id, each of those is given a fresh id, and the fresh id this note is to
// write is returned (the caller writes it, holding the note). None when its id is its
// own already, or when the library could not be read whole (said in the log).
std::optional<std::string> meeting_id_to_write(const std::filesystem::path& root, const std::filesystem::path& note,
                                               std::string_view text);

// The id of the note at `note` once it is its own: as `meeting_id_to_write`, the fresh
// id written into the note under its lock (a busy lock retried for a few seconds).
std::expected<std::string, MarkdownError> claim_meeting_id(const std::filesystem::path& root,
                                                           const std::filesystem::path& note);

}  // namespace orvane::note::markdown
