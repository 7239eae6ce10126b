// The settings, shell and window commands: the login item, the restart after a
// permission grant, opening files and links (each checked before the opener sees it:
// pages show text from invites and notes), the recording pill's switches, the recording
// shortcut's settings, the vault link, and the permission rows' one-at-a-time check.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_main/bounded_inventory.hpp"
#include "orvane/desktop_main/command_answers.hpp"
#include "orvane/desktop_main/setup.hpp"
#include "orvane/desktop_main/shortcut_settings.hpp"
#include "orvane/desktop_settings/settings_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::platform {
class Opener;
}

namespace orvane::desktop_settings::commands {

// Adds or removes the autostart entry. Without a login item (the program could not
// find its own file to name in the entry) it says so.
inline constexpr std::string_view no_login_item =
    "Pellum cannot start at login: it could not find its own program file.";
std::expected<void, SettingsError> set_autostart(desktop_main::setup::LoginItem* login_item, bool enabled);

// Hands `path` to the opener once `openable_path` takes it inside `roots`; else
// "Not allowed to open {path}: {why}".
std::expected<void, SettingsError> open_file(platform::Opener* opener, const std::filesystem::path& path,
                                             const std::vector<std::filesystem::path>& roots);

// Stores `pill` as `ui.recording_pill` and `live` as `live_transcript.recording_sidecar`
// (a file that does not load strictly is refused with its problem and left as it is),
// then closes the recording pill when `pill` is false.
std::expected<void, SettingsError> set_recording_pill_settings(desktop_state::Shell* shell,
                                                               const desktop_state::Settings& file,
                                                               const desktop_main::commands::PillSettings& settings);

// "Vault unlinked (was: {path})", the vault turned off; "Vault is not configured." when
// it is not on (nothing to do, so no error); the strict load's problem or "Failed to
// save config: {}" otherwise, the file left as it was.
std::expected<std::string, SettingsError> vault_unlink(const desktop_state::Settings& settings);

// The recording shortcut that `state` holds, with its three choices.
desktop_main::commands::ShortcutSettings global_hotkey_settings(const desktop_state::AppState& state);

// What is running now, for the restart question.
struct ActiveWork {
  std::optional<std::string> assistant_session;
  bool recording_active = false;
  bool recording_starting = false;
  bool processing = false;
  bool live_transcript_active = false;
  bool dictation_active = false;
  bool update_installing = false;
  bool native_call_capture_recording = false;
};
// {status, canRestart, requiresConfirmation, blockers, confirmations, detail}.
struct RestartSafety {
  std::string status;
  bool can_restart = true;
  bool requires_confirmation = false;
  std::vector<std::string> blockers;
  std::vector<std::string> confirmations;
  std::string detail;
  static const json::Record<RestartSafety>& json_record();
};
RestartSafety restart_blocker(const ActiveWork& work);

// The state's flags, an "assistant" terminal session, and a recorder or processing
// another Pellum process owns (its pid files, the queue's active jobs).
ActiveWork active_work_summary(const desktop_state::AppState& state);

inline constexpr std::string_view restart_needs_confirmation =
    "Restart requires confirmation because an assistant session will close.";
// Restarts through `restart` unless something blocks it (the blockers' text), or an
// assistant session would close without `confirm_assistant`.
std::expected<void, SettingsError> restart_for_permission(const ActiveWork& work, std::optional<bool> confirm_assistant,
                                                          const std::function<void()>& restart);

// The permission rows as a value tree (keys sorted), one check at a time; a refused or
// failed check is `permissions.check_failed` with "check " and its text as the detail.
std::expected<nlohmann::json, UserError> permission_rows_tree(desktop_main::commands::BoundedInventory& inventory,
                                                              const std::function<nlohmann::ordered_json()>& rows);

struct SettingsRowServices {
  // The running shell; null before the loop runs.
  std::function<desktop_state::Shell*()> shell;
  // Null when the program could not find its own file to start at login.
  desktop_main::setup::LoginItem* login_item = nullptr;
  // The desktop's opener (the program always has one).
  std::function<platform::Opener*()> opener;
  // The folders a page may have files opened from: the meetings folder and the data
  // directory.
  std::function<std::vector<std::filesystem::path>()> open_roots;
  std::shared_ptr<const desktop_state::Settings> settings;
  std::function<ActiveWork()> active_work;
  // Ends the loop with the restart code; the shell relaunches the program.
  std::function<void()> restart;
  // Every permission row, in capture's order, as the front-end's JSON.
  std::function<nlohmann::ordered_json()> permission_rows;
  // Where the rows are read: the task runtime's blocking pool; unset or null, the
  // task's own worker.
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
};

// cmd_set_autostart, cmd_restart_for_permission, cmd_open_file, cmd_open_meeting_url,
// cmd_set_recording_pill_settings, cmd_global_hotkey_settings, cmd_vault_unlink (with
// cmd_vault_setup and cmd_vault_status beside it), cmd_macos_permission_rows.
void bind_settings_rows(desktop_dispatch::Rows& rows, SettingsRowServices services);

}  // namespace orvane::desktop_settings::commands
