// Reading, showing and checking shortcut texts.
#include "orvane/desktop_main/shortcut_accelerators.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fnv1a.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::desktop_main::shortcut_manager {
namespace {

namespace text = base::text;

enum class Modifier { control, alt, shift, command, none };

Modifier modifier_of(std::string_view lower) {
  // Ctrl is the key Linux shortcuts are built on, so "CmdOrCtrl" and its spellings are Ctrl.
  static constexpr std::array<std::string_view, 4> cmd_or_ctrl{"cmdorcontrol", "commandorctrl", "commandorcontrol",
                                                               "cmdorctrl"};
  static constexpr std::array<std::string_view, 4> super{"command", "cmd", "super", "meta"};
  if (std::ranges::find(cmd_or_ctrl, lower) != cmd_or_ctrl.end()) return Modifier::control;
  if (std::ranges::find(super, lower) != super.end()) return Modifier::command;
  if (lower == "control" || lower == "ctrl") return Modifier::control;
  if (lower == "option" || lower == "opt" || lower == "alt") return Modifier::alt;
  if (lower == "shift") return Modifier::shift;
  return Modifier::none;
}

struct Named {
  std::string_view token;
  std::string_view key;
};
constexpr std::array<Named, 18> key_names{{
    {"space", "Space"},
    {"enter", "Enter"},
    {"return", "Enter"},
    {"esc", "Escape"},
    {"escape", "Escape"},
    {"del", "Delete"},
    {"delete", "Delete"},
    {"up", "ArrowUp"},
    {"arrowup", "ArrowUp"},
    {"down", "ArrowDown"},
    {"arrowdown", "ArrowDown"},
    {"left", "ArrowLeft"},
    {"arrowleft", "ArrowLeft"},
    {"right", "ArrowRight"},
    {"arrowright", "ArrowRight"},
    {"capslock", "CapsLock"},
    {"intlbackslash", "IntlBackslash"},
    {"fn", "fn"},
}};

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string key_name(std::string_view piece) {
  const std::string lower = text::ascii_lower(piece);
  for (const auto& named : key_names)
    if (named.token == lower) return std::string(named.key);
  // One character, or a word with its first letter up (f5 gives F5, pagedown Pagedown).
  if (text::count_chars(piece) == 1) return ascii_upper(piece);
  return ascii_upper(lower.substr(0, 1)) + lower.substr(1);
}

// The function key's number, or none for any other key.
std::optional<int> function_number(std::string_view key) {
  if (key.size() < 2 || key.front() != 'F') return std::nullopt;
  int n = 0;
  const auto* end = key.data() + key.size();
  const auto [at, ec] = std::from_chars(key.data() + 1, end, n);
  if (ec != std::errc() || at != end) return std::nullopt;
  return n;
}

std::string shown_key(std::string_view key) {
  if (key == "Enter") return "Enter";
  if (key == "Escape") return "Esc";
  if (key == "ArrowUp") return "\u2191";
  if (key == "ArrowDown") return "\u2193";
  if (key == "ArrowLeft") return "\u2190";
  if (key == "ArrowRight") return "\u2192";
  if (key == "CapsLock") return "Caps Lock";
  // The ISO key left of Z (X11's <LSGT>), which types < and > on most layouts.
  if (key == "IntlBackslash") return "the < > key";
  return std::string(key);
}

// The common desktop bindings of Linux, in the order they are compared. Super on its
// own is no accelerator (it has no key), so it never reaches this table.
struct Reserved {
  std::string_view accelerator;
  std::string_view label;
};
constexpr std::array<Reserved, 5> reserved{{
    {"Alt+Tab", "switching windows"},
    {"Alt+F4", "closing windows"},
    {"Ctrl+Alt+Delete", "logging out"},
    {"Ctrl+Alt+T", "opening a terminal"},
    {"Super+L", "locking the screen"},
}};

// The facility's key names beyond letters, digits and function keys: the settings
// page's physical key names and a few spellings, each with its X keysym name.
constexpr std::array<Named, 52> facility_keys{{
    {"space", "space"},         {"tab", "Tab"},
    {"enter", "Return"},        {"return", "Return"},
    {"esc", "Escape"},          {"escape", "Escape"},
    {"backspace", "BackSpace"}, {"del", "Delete"},
    {"delete", "Delete"},       {"insert", "Insert"},
    {"home", "Home"},           {"end", "End"},
    {"pageup", "Prior"},        {"pagedown", "Next"},
    {"up", "Up"},               {"arrowup", "Up"},
    {"down", "Down"},           {"arrowdown", "Down"},
    {"left", "Left"},           {"arrowleft", "Left"},
    {"right", "Right"},         {"arrowright", "Right"},
    {"backquote", "grave"},     {"minus", "minus"},
    {"equal", "equal"},         {"bracketleft", "bracketleft"},
    {"bracketright", "bracketright"}, {"backslash", "backslash"},
    {"semicolon", "semicolon"}, {"quote", "apostrophe"},
    {"comma", "comma"},         {"period", "period"},
    {"slash", "slash"},         {"capslock", "Caps_Lock"},
    {"intlbackslash", "less"},  {"numpadenter", "KP_Enter"},
    {"numpadadd", "KP_Add"},    {"numpadsubtract", "KP_Subtract"},
    {"numpadmultiply", "KP_Multiply"}, {"numpaddivide", "KP_Divide"},
    {"numpaddecimal", "KP_Decimal"}, {"numpadequal", "KP_Equal"},
    {"plus", "plus"},           {"printscreen", "Print"},
    {"pause", "Pause"},         {"scrolllock", "Scroll_Lock"},
    {"numlock", "Num_Lock"},    {"contextmenu", "Menu"},
    {"audiovolumeup", "XF86AudioRaiseVolume"}, {"audiovolumedown", "XF86AudioLowerVolume"},
    {"audiovolumemute", "XF86AudioMute"}, {"mediaplaypause", "XF86AudioPlay"},
}};

std::optional<std::string> facility_keysym(std::string_view token) {
  const std::string lower = text::ascii_lower(token);
  for (const auto& named : facility_keys)
    if (named.token == lower) return std::string(named.key);
  if (lower.size() == 1 && ((lower[0] >= 'a' && lower[0] <= 'z') || (lower[0] >= '0' && lower[0] <= '9')))
    return lower;
  // The page's physical names: KeyA, Digit1, Numpad1.
  if (lower.size() == 4 && lower.starts_with("key") && lower[3] >= 'a' && lower[3] <= 'z') return lower.substr(3);
  if (lower.size() == 6 && lower.starts_with("digit") && lower[5] >= '0' && lower[5] <= '9') return lower.substr(5);
  if (lower.size() == 7 && lower.starts_with("numpad") && lower[6] >= '0' && lower[6] <= '9')
    return "KP_" + lower.substr(6);
  if (const auto n = function_number(ascii_upper(lower)); n && *n >= 1 && *n <= 24) return fmt::format("F{}", *n);
  return std::nullopt;
}

}  // namespace

std::optional<ParsedAccelerator> parse_accelerator(std::string_view accelerator) {
  ParsedAccelerator parsed;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = accelerator.find('+', start);
    const std::string_view piece =
        text::trim_white_space(accelerator.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (piece.empty()) return std::nullopt;
    switch (modifier_of(text::ascii_lower(piece))) {
      case Modifier::control: parsed.control = true; break;
      case Modifier::alt: parsed.alt = true; break;
      case Modifier::shift: parsed.shift = true; break;
      case Modifier::command: parsed.command = true; break;
      case Modifier::none:
        if (have_key) return std::nullopt;
        parsed.key = key_name(piece);
        have_key = true;
        break;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return std::nullopt;
  return parsed;
}

std::string shortcut_display_text(std::string_view accelerator) {
  const auto parsed = parse_accelerator(accelerator);
  if (!parsed) return std::string(accelerator);
  std::string out;
  if (parsed->control) out += "Ctrl+";
  if (parsed->alt) out += "Alt+";
  if (parsed->shift) out += "Shift+";
  if (parsed->command) out += "Super+";
  return out + shown_key(parsed->key);
}

std::optional<std::string> canonical_accelerator(std::string_view accelerator) {
  const auto parsed = parse_accelerator(accelerator);
  if (!parsed) return std::nullopt;
  std::string out;
  if (parsed->control) out += "Control+";
  if (parsed->alt) out += "Alt+";
  if (parsed->shift) out += "Shift+";
  if (parsed->command) out += "Super+";
  return out + parsed->key;
}

std::expected<Hotkey, commands::SettingValueError> parse_hotkey(std::string_view accelerator) {
  Hotkey hotkey;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = accelerator.find('+', start);
    const std::string_view piece =
        text::trim_white_space(accelerator.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (piece.empty()) return std::unexpected(commands::SettingValueError::EmptyKeyName{});
    switch (modifier_of(text::ascii_lower(piece))) {
      case Modifier::control: hotkey.modifiers |= hotkey_control; break;
      case Modifier::alt: hotkey.modifiers |= hotkey_alt; break;
      case Modifier::shift: hotkey.modifiers |= hotkey_shift; break;
      case Modifier::command: hotkey.modifiers |= hotkey_super; break;
      case Modifier::none: {
        if (have_key) return std::unexpected(commands::SettingValueError::SecondKey{std::string(piece)});
        auto keysym = facility_keysym(piece);
        if (!keysym) return std::unexpected(commands::SettingValueError::UnknownKey{std::string(piece)});
        hotkey.keysym = std::move(*keysym);
        have_key = true;
        break;
      }
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return std::unexpected(commands::SettingValueError::NoKey{});
  hotkey.id = static_cast<std::uint32_t>(text::fnv1a_64(fmt::format("{}:{}", hotkey.modifiers, hotkey.keysym)));
  return hotkey;
}

bool key_allowed_alone(std::string_view key) {
  if (const auto n = function_number(key); n && *n >= 1 && *n <= 20) return true;
  return key == "fn" || key == "Insert" || key == "CapsLock" || key == "IntlBackslash";
}

std::optional<std::string> check_standard_keys(std::string_view accelerator) {
  if (auto facility = parse_hotkey(accelerator); !facility)
    return fmt::format("Invalid shortcut format: {}. ({})", accelerator, facility.error().text());
  const auto parsed = parse_accelerator(accelerator);
  if (!parsed) return std::nullopt;  // compared by keycode only
  if (const auto n = function_number(parsed->key); n && *n >= 21 && *n <= 255)
    return std::string("Pellum takes function keys up to F20. Choose another key.");
  if (!parsed->command && !parsed->control && !parsed->alt && !key_allowed_alone(parsed->key))
    return fmt::format(
        "{} on its own would stop working everywhere you type or move around. Add Ctrl, Alt or Super, or use a "
        "function key (F1\u2013F20) or the < > key.",
        shortcut_display_text(accelerator));
  return std::nullopt;
}

std::optional<std::string> check_conflicts(std::string_view slot_key, std::string_view accelerator,
                                           std::int64_t keycode, const std::vector<ConflictEntry>& entries,
                                           bool allow_system) {
  const auto canonical = canonical_accelerator(accelerator);
  for (const auto& entry : entries) {
    if (entry.id == slot_key) continue;
    const bool same_text = canonical && canonical == canonical_accelerator(entry.shortcut);
    const bool same_key = keycode >= 0 && keycode == entry.keycode;
    if (same_text || same_key)
      return fmt::format("{} is already used by {}. Choose a different shortcut.",
                         shortcut_display_text(accelerator), entry.label);
  }
  if (keycode < 0 && !allow_system && canonical) {
    for (const auto& row : reserved)
      if (canonical_accelerator(row.accelerator) == canonical)
        return fmt::format(
            "{} is used by your desktop for {}, so it may not reach Pellum. Choose another, or use it anyway.",
            shortcut_display_text(accelerator), row.label);
  }
  return std::nullopt;
}

}  // namespace orvane::desktop_main::shortcut_manager
