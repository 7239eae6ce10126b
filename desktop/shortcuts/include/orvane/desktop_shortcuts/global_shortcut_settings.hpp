// The settings page's four fixed-choice shortcuts (quick thought, live transcript,
// dictation, palette): reading a slot, and changing it with its key grab, its cells and
// the settings file kept in step; and the dictation and quick-thought shortcut change
// the page makes through the shortcut manager.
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

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_main/shortcut_settings.hpp"
#include "orvane/desktop_shortcuts/shortcut_manager.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_shortcuts::commands {

enum class GlobalSlot : std::uint8_t { QuickThought, LiveTranscript, Dictation, Palette };

struct GlobalShortcutServices {
  std::shared_ptr<desktop_state::AppState> state;
  std::shared_ptr<const desktop_state::Settings> settings;
  // The key grab of an accelerator text, and its release.
  std::function<std::expected<void, shortcut_manager::ShortcutError>(const std::string& accelerator)>
      register_accelerator;
  std::function<std::expected<void, shortcut_manager::ShortcutError>(const std::string& accelerator)>
      unregister_accelerator;
  // The quick-thought key is the shortcut manager's registration of its slot, so the one
  // key has one owner whichever page switches it: the slot takes `accelerator` (the
  // refusal is the grab's reason) or lets its key go. Unset: the grabs above.
  std::function<std::expected<void, shortcut_manager::ShortcutError>(const std::string& accelerator)>
      hold_quick_thought;
  std::function<std::expected<void, shortcut_manager::ShortcutError>()> release_quick_thought;
  // The keys the program holds beside the quick-thought slot (the manager's other slot,
  // the recovery shortcuts, the selected-text command's watch): the quick-thought key is
  // refused each of them. Unset: none.
  std::function<std::vector<desktop_main::shortcut_manager::ConflictEntry>()> held_keys;
  // Why this session has no global keys (Wayland); none in an X11 session.
  std::function<std::optional<std::string>()> session_problem;
  // Warms the dictation model once its shortcut is on; runs on a thread of its own.
  std::function<void(const config::Config&)> preload_dictation;
};

desktop_main::commands::ShortcutSettings global_shortcut_settings(const desktop_state::AppState& state,
                                                                  GlobalSlot slot);

// Validates the choice, refuses a clash with another slot, swaps the key grab, stores the
// cells and saves the settings (read strictly). Any failure leaves the grab, the cells
// and the file as they were, except the palette whose old grab cannot be restored: it
// is then off, in the file too.
std::expected<desktop_main::commands::ShortcutSettings, shortcut_manager::ShortcutError> set_global_shortcut(
    const GlobalShortcutServices& services, GlobalSlot slot, bool enabled, const std::string& shortcut);

// The optional shortcuts' entries: `tag` tells the caller's entries apart.
struct OptionalShortcut {
  bool enabled = false;
  std::string shortcut;
  std::uint8_t tag = 0;
};
struct TaggedHotkey {
  desktop_main::shortcut_manager::Hotkey hotkey;
  std::uint8_t tag = 0;
};
// The enabled entries' hotkeys in order, or the first entry's refusal: one that does not
// parse, or one without Ctrl, Alt or Super (Shift alone is no global shortcut).
std::expected<std::vector<TaggedHotkey>, shortcut_manager::ShortcutError> parse_enabled_shortcuts(
    const std::vector<OptionalShortcut>& entries);

struct SetShortcutServices {
  shortcut_manager::ShortcutApp app;
  // The paste-last and recent-dictations slots' own setter (enabled, shortcut, keycode).
  std::function<std::expected<json::Json, shortcut_manager::ShortcutError>(
      std::string_view slot, bool enabled, const std::string& shortcut, std::int64_t keycode)>
      recovery_slot;
  // Why a dictation shortcut cannot be on: paste access, then (when asked) the key
  // monitor's; none when it can.
  std::function<std::optional<std::string>(const config::Config&, bool input_monitoring)> permission_refusal;
  // The microphone's refusal, if any.
  std::function<std::optional<std::string>()> microphone_refusal;
  // Warms the dictation model once its shortcut is on; runs on a thread of its own.
  std::function<void(const config::Config&)> preload_dictation;
};

// cmd_set_shortcut {slot, enabled, shortcut, keycode, allowSystem?}: the shortcut
// manager's slot changed; a dictation shortcut missing a permission is saved off, its
// status carrying the reason. allowSystem (sent only by "Use anyway") lets a key the
// desktop keeps for itself through; without it such a key is refused.
std::expected<json::Json, shortcut_manager::ShortcutError> set_shortcut_command(const SetShortcutServices& services,
                                                                               std::string_view slot, bool enabled,
                                                                               const std::string& shortcut,
                                                                               std::int64_t keycode, bool allow_system);

// "cmd_set_global_hotkey", "cmd_live_shortcut_settings", "cmd_set_live_shortcut",
// "cmd_set_dictation_shortcut", "cmd_palette_settings", "cmd_set_palette_shortcut"
// {enabled, shortcut}; and "cmd_set_shortcut".
void bind_global_shortcut_rows(desktop_dispatch::Rows& rows, const GlobalShortcutServices& global,
                               const SetShortcutServices& set);

}  // namespace orvane::desktop_shortcuts::commands
