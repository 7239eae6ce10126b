// The shortcut manager's program side and the paste-last and recent-dictations
// shortcuts share the shell's one key handler and the settings page's shortcut rows.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "orvane/desktop_shortcuts/recovery_shortcuts.hpp"
#include "orvane/desktop_shortcuts/shortcut_manager.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

// The running program's shortcut manager services, made on first use by
// `shortcut_services` (rows.hpp).
const desktop_shortcuts::shortcut_manager::ShortcutApp& program_shortcuts(const RowServices& services);
// The two recovery shortcuts' services, made on first use.
const desktop_shortcuts::dictation_experience::RecoveryShortcutServices& recovery_shortcut_services(
    const RowServices& services);
// For the shell's key handler: whether `id` was a recovery hotkey, acted on.
std::function<bool(std::uint32_t id, bool pressed)> recovery_hotkey_handler();
// The status and suspension of "dictation_paste_last" and "dictation_history".
std::function<std::expected<json::Json, desktop_shortcuts::shortcut_manager::ShortcutError>(std::string_view slot,
                                                                                            bool suspend)>
recovery_slot_answer(const RowServices& services);

// The settings page's change of "dictation_paste_last" or "dictation_history" (their part
// of "cmd_set_shortcut"): the slot's status afterwards, or the refusal.
std::function<std::expected<json::Json, desktop_shortcuts::shortcut_manager::ShortcutError>(
    std::string_view slot, bool enabled, std::string_view shortcut, std::int64_t keycode)>
recovery_slot_set(const RowServices& services);

}  // namespace orvane::desktop_app
