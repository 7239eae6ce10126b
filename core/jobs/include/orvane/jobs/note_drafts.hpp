// Small services on finished notes: drafts of text the user is writing for a note,
// kept in the data directory's `drafts` folder until saved, and a post-meeting line
// added to a note's "## Notes" section.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/jobs/notes_error.hpp"

namespace orvane::jobs::note_drafts {

// `drafts/<first 60 characters, other than ASCII letters, digits and '-' as '_'>-<FNV-1a
// of the whole key as 16 hex digits>.txt`: readable, and distinct keys stay apart.
std::filesystem::path draft_path(std::string_view key);
std::optional<std::string> load_draft(std::string_view key);
// A blank draft removes the file.
std::expected<void, IoError> save_draft(std::string_view key, std::string_view text);

// "- [Mar 05, post-meeting] text", English month names whatever the locale.
std::string post_meeting_line(const base::timefmt::DateTime& local, std::string_view note);
// The note text with `line` added to its Notes section (made when missing).
std::string with_post_meeting_line(std::string_view text, std::string_view line);
std::expected<void, NotesError> annotate_meeting(const std::filesystem::path& path, std::string_view note);

}  // namespace orvane::jobs::note_drafts
