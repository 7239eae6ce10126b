// The application's own deep links, "pellum://meeting/<id>": each names one saved
// meeting by the stable id the AI tools derive for it, and resolves to its note.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/library_meeting_ids.hpp"

namespace orvane::calendar_notes::meeting_link {

// Folders below the meetings folder that are searched.
inline constexpr int MEETING_LINK_MAX_DEPTH = note::markdown::library_id_depth;

enum class MeetingLinkError {
  InvalidMeetingLink,
  // The corpus budget ended the search before every note was read: the meeting may
  // exist, so this is never reported as "not found".
  LibraryTooLarge,
  // More than one note holds the id: opening either could show the wrong meeting.
  Ambiguous,
};
std::string_view meeting_link_error_text(MeetingLinkError error);

// Why a link opened nothing: the error, and for `Ambiguous` the notes it names, which
// nothing tells apart.
struct LinkRefused {
  MeetingLinkError error;
  std::vector<std::filesystem::path> holders = {};
  LinkRefused(MeetingLinkError e, std::vector<std::filesystem::path> named = {})  // NOLINT: an error is a refusal
      : error(e), holders(std::move(named)) {}
  bool operator==(const LinkRefused&) const = default;
};

// The error's text, followed for `Ambiguous` by the notes it names, by their places in
// the meetings folder `meetings_dir`: "…, so none was opened. It names “a.md” and “b.md”."
std::string link_refusal_text(const LinkRefused& refused, const std::filesystem::path& meetings_dir);

// 16 characters of 0-9 and a-f, optionally "-" and 1 to 999 without leading zeros.
bool is_valid_id(std::string_view text);

// The one note below `folder` (a meetings folder) that `id` names
// (`note::markdown::note_named`: the note whose own id it is, of several the one it went
// out for; else the note it was handed out for, or held it before); `Ambiguous`, naming
// them, when nothing tells one of several. The notes read are those of
// `note::markdown::library_meeting_ids`; when the budget runs out of files or time
// first the search ends with `LibraryTooLarge` (and a warning).
std::expected<std::optional<std::filesystem::path>, LinkRefused> find_meeting(
    const std::filesystem::path& folder, int depth, const note::markdown::ActiveCorpusBudget& budget,
    std::string_view id);

// The note a meeting link names in the configured meetings folder, as `find_meeting`
// finds it there, every id the AI apps are offered for a shared meeting (a suffix
// included) recorded first; else the shared meeting a form an earlier version offered
// them names. Nothing when no note has that id; `InvalidMeetingLink` for a text that is
// not a meeting link. A suffix is never dropped to find a note by the rest.
std::expected<std::optional<std::filesystem::path>, LinkRefused> route(const config::Config& config,
                                                                           std::string_view link);

}  // namespace orvane::calendar_notes::meeting_link
