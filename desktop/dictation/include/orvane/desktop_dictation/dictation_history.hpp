// The dictation history's commands: copying a past dictation (its text, its raw
// transcript, its text before a voice edit), deleting a record or only its saved
// audio, pasting a past dictation again (into whatever is in front, into the window the
// history was opened from, or into the pending target), taking the last insertion back
// out of its field, re-transcribing saved audio (straight into the record or as a
// preview to accept) and the start-up scan that turns audio a quit left behind into
// recoverable records. Every paste goes through the guarded insertion with its window
// and password-field checks; every record change through the history's
// compare-and-replace, so a record changed meanwhile is never overwritten.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/capture/permissions.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dictation/dictation_field.hpp"
#include "orvane/desktop_dictation/field_runner.hpp"
#include "orvane/desktop_dictation/history_error.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/insertion_outcome.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/dictation/memory.hpp"
#include "orvane/dictation/target_kind.hpp"
#include "orvane/dictation_session/result.hpp"
#include "orvane/platform/window_probe.hpp"

namespace orvane::desktop_dictation::commands {

using desktop_state::text_insertion::InsertionOutcome;
using desktop_state::text_insertion::InsertionRequest;
using desktop_state::text_insertion::TargetContext;
using dictation::dictation_memory::DictationMemoryRecord;

// Recognition and cleanup of a saved recording, as the dictation engine runs them.
using ReprocessAudio = std::function<std::expected<dictation_session::DictationResult, OrvaneError>(
    const std::filesystem::path& audio, const config::Config& config, dictation::DictationTargetKind kind)>;

struct HistoryServices {
  std::shared_ptr<desktop_state::AppState> state;
  // The running shell; null before the event loop runs and after it ends.
  std::function<desktop_state::Shell*()> shell;
  // The settings file, read afresh by each command.
  std::shared_ptr<const desktop_state::Settings> settings;
  // This program's own application id, beside its process id.
  std::optional<std::string> own_app_id;
  // The guarded insertion: a copy-only request only writes the clipboard.
  std::function<desktop_state::text_insertion::InsertionOutcome(const InsertionRequest&)> insert_text;
  // Copy-again's delivery: a remote-desktop client in front gets its copy, else a copy.
  std::function<desktop_state::text_insertion::InsertionOutcome(std::string_view text)> copy_to_target;
  // The text last copied for a remote-desktop client while it is recent; default
  // text_insertion::recent_remote_copy.
  std::function<std::optional<std::string>()> recent_remote_copy;
  // The front, activation and paste keystroke; null where no window can be reached.
  platform::desktop_context::WindowProbe* probe = nullptr;
  // The field operations; its layer answers whether assistive access and key posting
  // are on. Unset where no application's text can be reached (Wayland, no display).
  std::optional<dictation_field::FieldRunner> fields;
  ReprocessAudio reprocess;  // default dictation_session::reprocess_recovery_audio_with_mode
};

// ---- Records ------------------------------------------------------------------------------

// The record with `id`: "Could not load dictation history: {}" or "Dictation was not
// found in local history."
std::expected<DictationMemoryRecord, HistoryError> find_history_record(std::string_view id);
// The newest record: "Could not load dictation history: {}" or "There is no recent
// dictation yet." (a missing history is an empty one).
std::expected<DictationMemoryRecord, HistoryError> latest_dictation();

// The copy-only request's outcome for the record's cleaned text, raw text (refused
// while blank) or text before a voice edit (refused when there was none).
std::expected<desktop_state::text_insertion::InsertionOutcome, HistoryError> copy_dictation(
    const HistoryServices& services, std::string_view id);
std::expected<desktop_state::text_insertion::InsertionOutcome, HistoryError> copy_raw_dictation(
    const HistoryServices& services, std::string_view id);
std::expected<desktop_state::text_insertion::InsertionOutcome, HistoryError> copy_pre_command_dictation(
    const HistoryServices& services, std::string_view id);
std::expected<desktop_state::text_insertion::InsertionOutcome, HistoryError> copy_last_dictation(
    const HistoryServices& services);
std::expected<desktop_state::text_insertion::InsertionOutcome, HistoryError> restore_raw_last_dictation(
    const HistoryServices& services);
// The recent remote-desktop copy, else the newest cleaned text, delivered as copy-again
// does; without either, the shared failure. Never an error.
InsertionOutcome copy_dictation_again(const HistoryServices& services);

// The record and its recording removed, or "Could not delete this dictation: {}".
std::expected<void, HistoryError> delete_dictation_history_record(std::string_view id);
// The record kept without its recording: the success sentence, or the refusal.
std::expected<std::string, HistoryError> delete_dictation_audio(std::string_view id);

// ---- Recovery records -----------------------------------------------------------------------

// At start-up: recoverable records for the recordings no record refers to, unless a
// dictation runs in any process. The number made.
std::uint64_t scan_orphaned_dictation_audio(const std::filesystem::path& config_path);

// ---- Pasting again -------------------------------------------------------------------------

// The record's cleaned text inserted into whatever is in front.
std::expected<desktop_state::text_insertion::InsertionOutcome, HistoryError> repaste_dictation(
    const HistoryServices& services, std::string_view id);
std::expected<desktop_state::text_insertion::InsertionOutcome, HistoryError> paste_last_dictation(
    const HistoryServices& services);

// The notice a paste-last shows: nothing after a typed or pasted text, else its message,
// or the sentence that names the missing access when a copy stood in for the paste.
std::optional<std::string> paste_access_check(
    const std::expected<desktop_state::text_insertion::InsertionOutcome, HistoryError>& result, bool paste_access);

// The window in front when the history was opened and its focused field, each in its
// slot; then the main window shown with the history.
void show_dictation_history(const HistoryServices& services);
// {"ready", "appName"}: ready only for a window of another application.
json::Json dictation_history_destination(const HistoryServices& services);
// Inserts `text` into the window the history was opened from, typed or pasted only while
// its field is exactly as it was; the undo record and the correction watch follow.
std::expected<desktop_state::text_insertion::InsertionOutcome, HistoryError> paste_dictation_from_history(
    const HistoryServices& services, std::string_view text);
// Empties both slots the history was opened from.
void clear_dictation_history_target();
// The text selected in the field the history was opened from; empty without one.
std::string dictation_selection();

// The paste keystroke for the pending target, after its window and field checks.
std::expected<void, HistoryError> paste_pending_dictation(const HistoryServices& services);

// Why a dictation may not start (or its shortcut be switched on): paste access where the
// destination needs it, then input monitoring when asked for.
std::optional<std::string> dictation_access_blocker(const config::Config& config, bool check_input_monitoring,
                                                    bool paste_access, bool listen_access);
// The permission overview: every row as the front end reads it, the Accessibility row
// naming dictation into another app, and saying so when `paste_access` (assistive
// access with key posting) is not there for this running program.
json::Json permission_rows_with_paste_access(std::vector<capture::permissions::PermissionRow> rows,
                                            bool paste_access);
// The notice for a history or paste-last shortcut saved but not registered.
std::string shortcut_off_message(std::string_view error);

// ---- Undo -----------------------------------------------------------------------------------

// The last insertion taken back when its field is exactly as the insertion left it, else
// the newest raw transcript copied instead.
std::expected<std::string, HistoryError> undo_last_dictation(const HistoryServices& services);

// ---- Reprocessing ---------------------------------------------------------------------------

struct DictationReprocessOutcome {
  std::optional<std::string> candidate_id;
  std::optional<std::string> raw_text;
  bool recovered = false;
  std::string text;
  std::string message;

  // Absent keys are left out.
  static const json::Record<DictationReprocessOutcome>& json_record();
};

inline constexpr std::string_view recovered_message =
    "Recovered text in Recent Dictations. Copy it or choose where to paste.";

std::expected<DictationReprocessOutcome, HistoryError> reprocess_dictation(const HistoryServices& services,
                                                                          std::string_view id, bool preview_only);
std::expected<DictationReprocessOutcome, HistoryError> reprocess_last_dictation(const HistoryServices& services);
// `window`: the calling window's label.
std::expected<std::string, HistoryError> accept_dictation_recovery(std::string_view candidate_id,
                                                                  std::string_view window);
// The saved recording as "data:audio/wav;base64,...".
std::expected<std::string, HistoryError> dictation_audio(std::string_view id, std::string_view window);

}  // namespace orvane::desktop_dictation::commands

namespace orvane::desktop_dictation {

// "cmd_copy_dictation", "cmd_copy_raw_dictation", "cmd_copy_pre_command_dictation" {id}
//   and "cmd_copy_last_dictation", "cmd_restore_raw_last_dictation",
//   "cmd_copy_dictation_again" -> the "dictation:insertion" payload or the refusal;
// "cmd_delete_dictation_history_record" {id} -> null; "cmd_delete_dictation_audio" {id};
// "cmd_repaste_dictation" {id}, "cmd_paste_last_dictation",
//   "cmd_paste_dictation_from_history" {text} -> the payload;
// "cmd_show_dictation_history", "cmd_paste_pending_dictation",
//   "cmd_clear_dictation_history_target" -> null; "cmd_dictation_selection" -> text;
//   "cmd_dictation_history_destination" -> {"ready", "appName"};
// "cmd_undo_last_dictation" -> its sentence;
// "cmd_reprocess_dictation" {id, previewOnly?}, "cmd_reprocess_last_dictation",
//   "cmd_accept_dictation_recovery" {candidateId}, "cmd_dictation_audio" {id}.
void bind_dictation_history_rows(desktop_dispatch::Rows& rows, const commands::HistoryServices& services);

}  // namespace orvane::desktop_dictation
