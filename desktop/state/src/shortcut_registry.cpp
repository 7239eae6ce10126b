// The registry's own bookkeeping: the names of its slots, the hold of a key, the lookup by slot.
#include "orvane/desktop_state/shortcut_registry.hpp"

namespace orvane::desktop_state::shortcut_manager {

std::string_view slot_key(ShortcutSlot slot) { return slot == ShortcutSlot::Dictation ? "dictation" : "quick_thought"; }
std::string_view slot_label(ShortcutSlot slot) {
  return slot == ShortcutSlot::Dictation ? "Dictation" : "Quick Thought";
}
std::string_view slot_action_word(ShortcutSlot slot) {
  return slot == ShortcutSlot::Dictation ? "dictate" : "record a quick thought";
}

bool is_native_keycode(std::int64_t keycode) { return keycode == 10 || keycode == 57 || keycode == 63; }

std::expected<ActivationMode, ShortcutNameError> parse_activation_mode(std::string_view text) {
  if (text == "hold_or_tap") return ActivationMode::HoldOrTap;
  if (text == "hold") return ActivationMode::Hold;
  if (text == "toggle") return ActivationMode::Toggle;
  return std::unexpected(ShortcutNameError::UnknownActivationMode{std::string(text)});
}

std::string_view activation_mode_text(ActivationMode mode) {
  switch (mode) {
    case ActivationMode::Hold:
      return "hold";
    case ActivationMode::Toggle:
      return "toggle";
    case ActivationMode::HoldOrTap:
      break;
  }
  return "hold_or_tap";
}

ActivationMode configured_activation_mode(std::string_view text) {
  const auto mode = parse_activation_mode(text);
  return mode ? *mode : ActivationMode::HoldOrTap;
}

void ShortcutRegistration::reset_hold() {
  pressed = false;
  release_consumed = false;
  press_time.reset();
  started_at.reset();
  hold_state = HoldState::Idle;
}

ShortcutRegistration* ShortcutManager::find(ShortcutSlot slot) {
  const auto at = registrations.find(slot);
  return at == registrations.end() ? nullptr : &at->second;
}

void ShortcutManager::reset_hold_states() {
  for (auto& [slot, r] : registrations) r.reset_hold();
}

}  // namespace orvane::desktop_state::shortcut_manager
