// `cmd_delete_meeting`: asks the user before archiving (not before a forced deletion),
// passes the meeting-delete gate and claims the change slot, then awaits the file work
// on the blocking pool. A refusal goes through the meeting's recovery check, so an
// earlier deletion that needs recovery is reported rather than a bare refusal.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_dispatch/request.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_library/library_error.hpp"
#include "orvane/desktop_library/meeting_delete_work.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_library::commands {

struct DeleteMeetingServices {
  std::function<desktop_state::Shell*()> shell;             // null while no loop runs
  std::function<desktop_dispatch::TaskRuntime*()> runtime;  // unset or null: the work runs here
  MeetingDeleteServices work;
};

// The question's message for the display name; `audio` when the note's audio goes
// with it (asked with its audio, and some beside it).
std::string archive_question(std::string_view display, bool audio);
// Whether a recording's audio (the note as ".wav" or ".mov", or their stems) lies
// beside the note; the speaker embeddings are no recording.
bool has_audio_beside(const std::filesystem::path& note);

// The deletion failure as the page reads it: a message as a JSON string, a report as
// its object (or, when the report cannot be written, the writer's error as a string).
desktop_dispatch::Answer to_json_value(const note::meeting_delete::DeleteError& error);

// What the discard uses of the recording; each is the real one while unset.
struct NoteDiscardServices {
  // Whether a recording runs: this application's, or one the pid file names.
  std::function<bool()> recording_running;
  // The note path the running recording writes.
  std::function<std::optional<std::string>()> recording_note;
  // Asks the running recording to stop; its refusal.
  std::function<std::expected<void, LibraryError>()> request_stop;
  std::function<void()> refresh_capture_indicators;
  std::chrono::milliseconds stop_wait{20'000};
  std::chrono::milliseconds poll{100};
  MeetingDeleteServices work;
};

// Throws away a note: when it is the running recording's own note, that recording is
// stopped first (its capture discarded); a recording that does not stop in time is
// refused with "Wait until recording and processing finish to delete this." and the
// note stays. Then the note goes through the note library's discard.
std::expected<void, LibraryError> run_note_discard(desktop_state::AppState& state, const NoteDiscardServices& services,
                                                   const std::string& path);

desktop_dispatch::Answer delete_meeting(desktop_state::AppState& state, const DeleteMeetingServices& services,
                                        const std::string& path, bool with_audio, bool force);

}  // namespace orvane::desktop_library::commands

namespace orvane::desktop_library {

// cmd_delete_meeting {path, withAudio, force}; cmd_discard_note {path}.
void bind_meeting_archive_rows(desktop_dispatch::Rows& rows, const commands::DeleteMeetingServices& services,
                               const commands::NoteDiscardServices& discard);

}  // namespace orvane::desktop_library
