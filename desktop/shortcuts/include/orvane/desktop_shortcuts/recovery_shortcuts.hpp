// The two extra shortcuts that recover a dictation: one pastes the last dictation into
// the window in front, the other opens Recent Dictations. They are always the shell's
// key grabs and never the shortcut manager's; this keeps which of them are grabbed, the
// last start-up refusal, the settings page's status and suspension of them, and what a
// press does.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dictation/dictation_history.hpp"
#include "orvane/desktop_dictation/dictation_preferences.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_main/setup.hpp"
#include "orvane/desktop_main/shortcut_accelerators.hpp"
#include "orvane/desktop_shortcuts/paste_last_key.hpp"
#include "orvane/desktop_shortcuts/shortcut_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/insertion_outcome.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shortcut_registry.hpp"

namespace orvane::desktop_shortcuts::dictation_experience {

inline constexpr std::uint8_t paste_last_tag = 0;
inline constexpr std::uint8_t history_tag = 1;

struct RecoveryShortcutServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // The shell's key grab of one hotkey, and its release.
  std::function<std::expected<void, shortcut_manager::ShortcutError>(const desktop_main::shortcut_manager::Hotkey&)>
      register_hotkey;
  std::function<std::expected<void, shortcut_manager::ShortcutError>(std::uint32_t id)> unregister_hotkey;
  // Whether another shortcut of this program holds the hotkey. Unset: none.
  std::function<bool(std::uint32_t id)> held_by_program;
  // Why this session has no global keys (Wayland, no display). Unset: none.
  std::function<std::optional<std::string>()> session_problem;
  // The shortcut manager's registrations, for the conflict check. Unset: none.
  std::function<std::vector<desktop_main::shortcut_manager::ConflictEntry>()> program_conflicts;
  // The hotkeys grabbed here, shared by every copy of these services.
  std::shared_ptr<desktop_state::Guarded<std::set<std::uint32_t>>> registered =
      std::make_shared<desktop_state::Guarded<std::set<std::uint32_t>>>();
  std::function<void(std::string_view title, std::string_view body)> notify;
  std::function<void(std::string_view event, std::string_view payload)> emit_to_all;
  // Whether assistive access with key posting is on, so a paste can be typed.
  std::function<bool()> paste_access;

  // The actions. The window in front is taken as the pending target first, so the paste
  // and the history's own paste go to the window the user pressed the keys in.
  std::function<void()> capture_pending_target;
  std::function<void()> show_history;
  std::function<std::expected<desktop_state::text_insertion::InsertionOutcome, shortcut_manager::ShortcutError>()>
      paste_last;
  std::function<bool()> dictation_running;
  // Unset: the shortcut manager's process-wide suppression.
  std::function<bool()> hotkeys_suppressed;
  desktop_main::setup::Spawn spawn = desktop_main::setup::spawn_detached;
};

// The enabled entries of an experience, paste last first, each with its hotkey, or the
// first parse error.
struct RecoveryHotkey {
  desktop_main::shortcut_manager::Hotkey hotkey;
  std::uint8_t tag = 0;
};
std::expected<std::vector<RecoveryHotkey>, shortcut_manager::ShortcutError> parse_recovery_shortcuts(
    const config::DictationExperience& experience);

// Moves the grabs from `from`'s entries to `to`'s. A refusal undoes this call's own
// grabs and releases, so nothing is left half changed.
std::expected<void, shortcut_manager::ShortcutError> reconcile_recovery_shortcuts(
    const RecoveryShortcutServices& services, const config::DictationExperience& from,
    const config::DictationExperience& to);

// Grabs the saved entries once at start; a refusal is kept, shown and sent to every
// window.
void register_recovery_shortcuts_at_startup(const RecoveryShortcutServices& services);

// The last start-up refusal; none after a successful start-up or save.
std::optional<std::string> recovery_shortcut_error();
void clear_recovery_shortcut_error();

// The settings page's status of "dictation_paste_last" or "dictation_history".
std::expected<desktop_state::shortcut_manager::ShortcutStatus, shortcut_manager::ShortcutError>
recovery_shortcut_status(const RecoveryShortcutServices& services, std::string_view slot);
// Releases the slot's grab while the page records new keys; the settings stay as they
// are, and the next save grabs it again.
std::expected<void, shortcut_manager::ShortcutError> suspend_recovery_shortcut(
    const RecoveryShortcutServices& services, std::string_view slot);

// The settings page's change of "dictation_paste_last" or "dictation_history": the keys
// checked, then saved through the preferences with their grabs. Keys the system refuses
// are saved switched off, and the status says so.
std::expected<desktop_state::shortcut_manager::ShortcutStatus, shortcut_manager::ShortcutError> set_recovery_shortcut(
    const RecoveryShortcutServices& services,
    const desktop_dictation::dictation_experience::PreferencesServices& preferences, std::string_view slot,
    bool enabled, std::string_view shortcut, std::int64_t keycode);

// The key's press of hotkey `id`: the front window taken, then the entry's action.
commands::PasteLastKeyServices paste_last_key_services(const RecoveryShortcutServices& services, std::uint32_t id);

// A hotkey event from the shell. Whether it was one of these shortcuts' hotkeys; a press,
// unless shortcuts are being chosen, starts the action on a thread of its own.
bool on_recovery_hotkey(const RecoveryShortcutServices& services, std::uint32_t id, bool pressed);

// The pressed hotkey's action, on the thread the press started: the settings read
// afresh, the first enabled entry with that hotkey acts.
void run_recovery_shortcut_action(const RecoveryShortcutServices& services, std::uint32_t id);

// The extra shortcuts' part of the preferences save.
desktop_dictation::dictation_experience::ExtraShortcutServices extra_shortcut_services(
    const RecoveryShortcutServices& services);

// The newest dictation pasted into the window taken at the press (when at most
// `pending_target_max_age` old, and taken out of `pending`), through the history's
// guarded insertion: that window still in front, never a password field.
std::expected<desktop_state::text_insertion::InsertionOutcome, shortcut_manager::ShortcutError>
paste_last_into_pressed_window(const desktop_dictation::commands::HistoryServices& history,
                               desktop_state::Guarded<std::optional<desktop_state::PendingDictationTarget>>& pending,
                               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// "cmd_dictation_shortcut_error" -> the stored refusal or null.
void bind_recovery_shortcut_rows(desktop_dispatch::Rows& rows);

}  // namespace orvane::desktop_shortcuts::dictation_experience
