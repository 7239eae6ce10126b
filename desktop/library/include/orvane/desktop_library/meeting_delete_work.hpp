// The file work of taking a meeting out of the library, run off the main thread once
// the user agreed: the path must name a note of the Library, nothing may record or
// process meanwhile, and then the note (with its audio when asked, and its
// re-summarize backups) moves into the meetings folder's `archive` through the
// journaled archive move, or with `force` goes for good through the journaled
// deletion, as `pellum delete` does either. Nothing changes before every check passed
// (but an archive of this very note that a crash cut short, which is settled first),
// and both claims the command made are released when the work ends, whatever the
// outcome.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/desktop_recording/capture_gates.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/library_paths.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/note/meeting_delete/recovery.hpp"

namespace orvane::desktop_library::commands {

struct MeetingDeleteRequest {
  std::string path;  // as the page sent it
  bool with_audio = false;
  bool force = false;
  std::string display;  // the name the answer shows
};

// What the work uses of the rest of the application; but for the settings, each is
// skipped while unset.
struct MeetingDeleteServices {
  // The program's settings, read leniently.
  std::shared_ptr<const desktop_state::Settings> settings;
  // The note's share key and the share records saved without it (a failed save is
  // ignored: the meeting is gone either way).
  std::function<std::optional<std::string>(const std::filesystem::path& note)> meeting_share_key;
  std::function<void(const std::string& share_key)> forget_share;
};

// The claims the command holds for the work; dropped when it returns.
struct MeetingDeleteClaims {
  desktop_recording::shortcut_manager::MeetingDeleteGuard gate;
  std::optional<desktop_state::commands::ResummarizeGuard> slot;
};

inline constexpr std::string_view outside_library = "This note is outside your Library.";
inline constexpr std::string_view choose_library_note = "Choose a note in your Library.";

// "Archived: {}" or "Deleted: {}" with the display text, or the failure: a message, or
// the deletion's journal report.
std::expected<std::string, note::meeting_delete::DeleteError> run_meeting_delete(
    const MeetingDeleteRequest& request, MeetingDeleteClaims claims, desktop_state::AppState& state,
    const MeetingDeleteServices& services = {});

}  // namespace orvane::desktop_library::commands
