// The application's own deep links, "pellum://meeting/<id>": each names one saved
// meeting by the stable id the AI tools derive for it, and resolves to its note.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "orvane/config/config.hpp"
#include "orvane/note/corpus.hpp"

namespace orvane::calendar_notes::meeting_link {

// Folders below the meetings folder that are searched.
inline constexpr int MEETING_LINK_MAX_DEPTH = 4;

enum class MeetingLinkError {
  InvalidMeetingLink,
  // The corpus budget ended the search before every note was read: the meeting may
  // exist, so this is never reported as "not found".
  LibraryTooLarge,
  // More than one note holds the id: opening either could show the wrong meeting.
  Ambiguous,
};
std::string_view meeting_link_error_text(MeetingLinkError error);

// 16 characters of 0-9 and a-f, optionally "-" and 1 to 999 without leading zeros.
bool is_valid_id(std::string_view text);

// The one note below `folder` whose meeting id is `id`, else the one note an earlier
// version gave that id (`derive_legacy_meeting_id`); `Ambiguous` when two notes hold it.
// Folders are searched down to four levels below the meetings folder, never entering
// links or dot-names. Notes are read as regular files only, within the note size cap;
// anything else named "*.md" is passed over. Every note is read, on up to four threads,
// and charges `budget` one file; when it runs out of files or time first the search
// ends with `LibraryTooLarge` (and a warning).
std::expected<std::optional<std::filesystem::path>, MeetingLinkError> find_meeting(
    const std::filesystem::path& folder, int depth, const note::markdown::ActiveCorpusBudget& budget,
    std::string_view id);

// The note a meeting link names in the configured meetings folder, nothing when no note
// has that id; `InvalidMeetingLink` for a text that is not a meeting link.
std::expected<std::optional<std::filesystem::path>, MeetingLinkError> route(const config::Config& config,
                                                                           std::string_view link);

}  // namespace orvane::calendar_notes::meeting_link
