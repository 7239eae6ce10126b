// The copies re-summarization keeps of a note as it was before each rewrite:
// ".<note's file name>.pre-resummarize.<stamp>.bak" beside it, the newest few kept.
// They hold the meeting's text, so deleting or archiving the meeting takes them along.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"

namespace orvane::note {

// How many backups of one note re-summarization keeps.
inline constexpr std::size_t resummarize_backups_kept = 3;

// ".<name>.pre-resummarize.<stamp>.bak" beside the note (its name with bytes that are
// not UTF-8 shown as U+FFFD; "artifact" for a path without a file name).
std::filesystem::path resummarize_backup_path(const std::filesystem::path& note, std::uint64_t stamp);

// Whether `name` is the name of one of the note's backups, of any stamp.
bool is_resummarize_backup_name(const std::filesystem::path& note, std::string_view name);

// The note's backups now beside it, newest first: plain files only, since a link or a
// folder under such a name was not made by re-summarization. A folder that cannot be
// listed is an error; one past the listing budget is cut with a warning.
std::expected<std::vector<std::filesystem::path>, IoError> resummarize_backups(const std::filesystem::path& note);

// Gives the backups of a note that moved from `from` to `to` the new name's backups'
// names, stamps kept, so the note's archive and deletion still find them. A backup
// that cannot move stays where it is, with a warning: the note has moved already.
void carry_resummarize_backups(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes all but the newest `keep` backups of the note; nothing else is touched.
void prune_resummarize_backups(const std::filesystem::path& note, std::size_t keep);

}  // namespace orvane::note
