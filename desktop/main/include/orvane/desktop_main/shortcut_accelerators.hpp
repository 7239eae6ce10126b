// Shortcut texts: accelerators of "+"-separated, case-insensitive tokens read into one
// key and four modifiers, shown to the user as "Ctrl+Alt+Shift+Super+Key", written in
// one canonical order so equal shortcuts compare equal, and checked before any
// registration: a valid accelerator, a key that exists, a modifier unless the key is
// one nobody types with, and no collision with another shortcut of the application or
// (unless the user accepts it) with one the desktop itself uses. "CmdOrCtrl" means Ctrl
// here; "Cmd", "Super" and "Meta" name the Super key.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_main/setting_value_error.hpp"

namespace orvane::desktop_main::shortcut_manager {

struct ParsedAccelerator {
  std::string key;
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool command = false;  // the Super key
  bool operator==(const ParsedAccelerator&) const = default;
};

// None for an empty piece, no key, or two keys.
std::optional<ParsedAccelerator> parse_accelerator(std::string_view text);

// "Ctrl+Shift+Space"; a text that does not parse is shown as it is.
std::string shortcut_display_text(std::string_view text);

// "Control+Alt+Shift+Super+Key" with the modifiers present, or none.
std::optional<std::string> canonical_accelerator(std::string_view text);

// What the global-shortcut facility registers: the modifiers as X11's mask bits
// (ShiftMask 1, ControlMask 4, Mod1Mask 8 for Alt, Mod4Mask 64 for Super) and the key
// by its X keysym name. One accelerator gives one stable `id`.
struct Hotkey {
  std::uint32_t modifiers = 0;
  std::string keysym;
  std::uint32_t id = 0;
  bool operator==(const Hotkey&) const = default;
};
inline constexpr std::uint32_t hotkey_shift = 1;
inline constexpr std::uint32_t hotkey_control = 4;
inline constexpr std::uint32_t hotkey_alt = 8;
inline constexpr std::uint32_t hotkey_super = 64;

// The facility's own reader: letters, digits, F1-F24, the named keys the settings page
// sends (Space, Tab, Enter, Escape, arrows, Backquote, Minus, ..., Numpad keys) and
// single printable characters. Its error says which token it could not read.
std::expected<Hotkey, commands::SettingValueError> parse_hotkey(std::string_view text);

struct ConflictEntry {
  std::string shortcut;
  std::string id;
  std::string label;
  std::int64_t keycode = -1;
};

// The keys a shortcut may use without Ctrl, Alt or Super.
bool key_allowed_alone(std::string_view key);

// The first collision with an entry of another id, then (keycode -1, `allow_system`
// false) with a shortcut of the desktop; a sentence naming the shortcut as shown.
std::optional<std::string> check_conflicts(std::string_view slot_key, std::string_view text, std::int64_t keycode,
                                           const std::vector<ConflictEntry>& entries, bool allow_system);

// The format and key rules of a standard shortcut (keycode not one of the native keys):
// the facility's reader, function keys up to F20, a modifier unless the key may be
// used alone. A sentence, or none.
std::optional<std::string> check_standard_keys(std::string_view text);

}  // namespace orvane::desktop_main::shortcut_manager
