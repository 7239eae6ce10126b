// The small value rules the desktop's settings commands share: the strict boolean, the
// fixed shortcut choices of the four shortcut commands, list membership, comma lists,
// trimmed optional texts, the default consent basis, and the clean-up a dictation's
// writing style and target call for.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_main/clipboard_write_error.hpp"
#include "orvane/desktop_main/setting_value_error.hpp"
#include "orvane/desktop_main/shortcut_settings.hpp"
#include "orvane/dictation/target_kind.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_main::commands {

// Exactly "true" or "false"; anything else (another case, spaces) is none, and the
// caller reports the key's own refusal.
std::optional<bool> parse_bool_setting(std::string_view text);

// An accelerator and the label it is offered with.
struct ChoiceRow {
  std::string_view value;
  std::string_view label;
};
using ChoiceTable = std::array<ChoiceRow, 3>;

inline constexpr ChoiceTable recording_hotkey_choices = {{{"CmdOrCtrl+Shift+M", "Ctrl + Shift + M"},
                                                          {"CmdOrCtrl+Shift+J", "Ctrl + Shift + J"},
                                                          {"CmdOrCtrl+Shift+T", "Ctrl + Shift + T"}}};
inline constexpr ChoiceTable live_shortcut_choices = {{{"CmdOrCtrl+Shift+L", "Ctrl + Shift + L"},
                                                       {"CmdOrCtrl+Alt+L", "Ctrl + Alt + L"},
                                                       {"CmdOrCtrl+Shift+T", "Ctrl + Shift + T"}}};
inline constexpr ChoiceTable palette_shortcut_choices = {{{"CmdOrCtrl+Shift+K", "Ctrl + Shift + K"},
                                                          {"CmdOrCtrl+Shift+O", "Ctrl + Shift + O"},
                                                          {"CmdOrCtrl+Shift+U", "Ctrl + Shift + U"}}};
inline constexpr ChoiceTable dictation_shortcut_choices = {{{"CmdOrCtrl+Shift+Space", "Ctrl + Shift + Space"},
                                                            {"CmdOrCtrl+Alt+Space", "Ctrl + Alt + Space"},
                                                            {"CmdOrCtrl+Shift+D", "Ctrl + Shift + D"}}};

// The table as the settings pages are offered it.
std::vector<ShortcutChoice> shortcut_choices(const ChoiceTable& table);

// The value when it is one of the table's accelerators exactly; otherwise
// "Unsupported shortcut: {value}. Choose one of: {the three labels}".
std::expected<std::string, SettingValueError> validate_choice(std::string_view value, const ChoiceTable& table);

// Every `entry` removed from `list`, then appended once when `include`.
void set_list_membership(std::vector<std::string>& list, std::string_view entry, bool include);

// Trimmed; none when nothing is left.
std::optional<std::string> non_empty_trimmed(std::string_view text);

// The default consent basis: none for a blank text (no default), else the trimmed text
// when it names a basis, else the basis reader's refusal.
std::expected<std::optional<std::string>, SettingValueError> parse_consent_basis(std::string_view text);

// The writing style set, and the clean-up it calls for: the rules, except for a
// terminal or a literal style, which get the text as heard.
void apply_writing_mode(config::Config& config, dictation::DictationTargetKind kind, std::string_view style);

// The text put on the clipboard for the user (the palette's and the library's copy):
// the X11 clipboard, served by this process; without one (Wayland), the desktop's copy
// tool. "Could not write to clipboard: {}" when neither takes it. An empty text leaves
// the clipboard holding an empty text.
std::expected<void, text_insertion::ClipboardWriteError> pbcopy(std::string_view text);

}  // namespace orvane::desktop_main::commands
