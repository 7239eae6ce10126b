// The note window's commands over the note module: new notes, edits made against
// the text the window last loaded, the note setting, and unsent drafts.
#pragma once

#include <expected>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_main/settings_inputs.hpp"
#include "orvane/desktop_recording/recording_start.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/jobs/new_note.hpp"

namespace orvane::desktop_library {

namespace commands {

// One user error per failure kind; a failure of its own (input/output, a task that
// broke) keeps its message as the detail.
UserError note_user_error(const jobs::new_note::NoteError& error);
// The same, logged under `step`.
UserError note_error_to_user_error(const jobs::new_note::NoteError& error, const std::string& step);

std::expected<std::string, UserError> create_note(const desktop_state::Settings& settings,
                                                  const std::optional<std::string>& title,
                                                  const std::optional<jobs::new_note::NoteEvent>& event);
std::expected<void, UserError> save_note(const desktop_state::Settings& settings, const std::filesystem::path& note,
                                         const jobs::new_note::NoteChanges& changes);
// Strictly: a malformed settings file is refused and left as it is, never saved back
// as the defaults plus this one change.
std::expected<void, UserError> set_note_settings(const desktop_state::Settings& settings,
                                                 const desktop_main::commands::NoteSettings& choice);

// Whether the system lets this program record the microphone.
enum class MicrophoneAccess : std::uint8_t { Authorized, NotDetermined, Denied };

struct RecordNoteServices {
  // The worker, the capture gate, the call-end notice and the settings (`settings`
  // must be set: the note is checked against the folders it names).
  desktop_recording::commands::RecordingStartServices start;
  // Unset: call audio is unavailable.
  std::function<desktop_state::CallAudioState()> call_audio;
  // Unset: authorized.
  std::function<MicrophoneAccess()> microphone;
};

// `cmd_record_note`: records a meeting into the existing note at `note`, in the call
// style when call audio can be captured and the room style otherwise. Never waits for
// the capture. A start refused by what holds the capture answers why (a sensitive
// meeting, a dictation, ...), and one whose settings require consent starts only
// `consent_confirmed`.
std::expected<desktop_recording::commands::RecordNoteOutcome, UserError> record_note(
    desktop_state::AppState& state, const std::filesystem::path& note, const RecordNoteServices& services,
    bool consent_confirmed = false);

}  // namespace commands

struct NoteRowServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // Unset or null: the file work runs on the calling worker.
  std::function<desktop_dispatch::TaskRuntime*()> runtime = {};
  // Unset: `cmd_record_note` stays unbound.
  std::optional<commands::RecordNoteServices> record = {};
};

// `cmd_create_note`, `cmd_save_note`, `cmd_set_note_settings`, `cmd_draft_save`,
// `cmd_record_note`.
void bind_note_rows(desktop_dispatch::Rows& rows, const NoteRowServices& services);

}  // namespace orvane::desktop_library
