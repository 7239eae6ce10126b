// The texts of the shortcuts' errors.
#include "orvane/desktop_shortcuts/shortcut_error.hpp"

#include <fmt/format.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/desktop_main/shortcut_accelerators.hpp"
#include "orvane/desktop_recording/capture_gates.hpp"

namespace orvane::desktop_shortcuts::shortcut_manager {
namespace {

constexpr std::string_view restored = "Previous shortcut restored.";

std::string change_text(const ShortcutError::ChangeFailed& c) {
  std::string out;
  if (!c.not_restored) {
    out = c.unconfirmed ? fmt::format("{} Previous shortcut restored, but its saved settings could not be confirmed: {}",
                                      c.failure, *c.unconfirmed)
                        : fmt::format("{} {}", c.failure, restored);
  } else {
    out = fmt::format("{} Could not restore the previous shortcut: {}. {}{}", c.failure, *c.not_restored,
                      c.switched_off ? "Shortcut is off."
                                     : "Could not disable the remaining shortcut; check its current status.",
                      c.off_not_saved ? fmt::format(" Disabled settings could not be saved: {}", *c.off_not_saved) : "");
  }
  if (c.remains_off) base::text::replace_all(out, restored, "Shortcut remains off.");
  return out;
}

}  // namespace

std::string ShortcutError::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SessionProblem> || std::is_same_v<T, KeysRefused> ||
                      std::is_same_v<T, Refused> || std::is_same_v<T, MonitorFailed>)
          return v.message;
        else if constexpr (std::is_same_v<T, NotUnregistered>)
          return fmt::format("Could not unregister the existing shortcut: {}", v.reason);
        else if constexpr (std::is_same_v<T, InvalidFormat>)
          return fmt::format("Invalid shortcut format: {}. ({})", v.shortcut, v.reason);
        else if constexpr (std::is_same_v<T, NotRegistered>)
          return fmt::format(
              "Could not register {}. Another app may already be using it; your desktop does not say which one. ({})",
              desktop_main::shortcut_manager::shortcut_display_text(v.shortcut), v.reason);
        else if constexpr (std::is_same_v<T, MonitorNotStarted>)
          return fmt::format("Could not spawn hotkey monitor: {}", v.reason);
        else if constexpr (std::is_same_v<T, NotReady>)
          return "Native shortcut did not become ready. The previous shortcut will be restored.";
        else if constexpr (std::is_same_v<T, CaptureRunning>) return "Stop the active capture before changing a shortcut.";
        else if constexpr (std::is_same_v<T, SettingsNotRead>)
          return fmt::format("Failed to save shortcut settings: {}", v.error.message());
        else if constexpr (std::is_same_v<T, SettingsNotSaved>)
          return fmt::format("Failed to save shortcut settings: {}", v.error.text());
        else if constexpr (std::is_same_v<T, ChangeFailed>) return change_text(v);
        else if constexpr (std::is_same_v<T, UnknownSlot>) return fmt::format("Unknown shortcut slot: {}", v.slot);
        else if constexpr (std::is_same_v<T, ChoosingShortcut>)
          return std::string(desktop_recording::shortcut_manager::choosing_shortcut_refusal);
        else if constexpr (std::is_same_v<T, Replaced>)
          return std::string(desktop_recording::shortcut_manager::shortcut_replaced_refusal);
        else if constexpr (std::is_same_v<T, StartNotSet>)
          return v.slot == desktop_state::shortcut_manager::ShortcutSlot::Dictation
                     ? "The shortcut's dictation start is not set."
                     : "The shortcut's quick thought start is not set.";
        else if constexpr (std::is_same_v<T, ConfigNotRead>)
          return fmt::format("Failed to save config: {}", v.error.message());
        else if constexpr (std::is_same_v<T, ConfigNotSaved>) return fmt::format("Failed to save config: {}", v.error.text());
        else if constexpr (std::is_same_v<T, PreviousNotUnregistered>)
          return v.palette ? fmt::format("Could not unregister previous palette shortcut {}: {}", v.shortcut, v.reason)
                           : fmt::format("Could not unregister {}: {}", v.shortcut, v.reason);
        else if constexpr (std::is_same_v<T, GrabRefused>)
          return fmt::format("Could not register {}. Another app may already be using it. ({})", v.shortcut, v.reason);
        else if constexpr (std::is_same_v<T, PaletteForcedOff>)
          return fmt::format(
              "Could not register {} and could not restore the previous shortcut. Palette shortcut is now disabled "
              "\u2014 set a different binding from Settings to re-enable.",
              v.requested);
        else if constexpr (std::is_same_v<T, InvalidShortcut>) return "Choose a valid shortcut, such as CmdOrCtrl+Alt+V.";
        else if constexpr (std::is_same_v<T, NoModifier>)
          return "Include a modifier such as Super, Control, or Alt in a global shortcut.";
        else if constexpr (std::is_same_v<T, NotAvailableYet>)
          return fmt::format("The {} shortcut is not available yet.", v.slot);
        else if constexpr (std::is_same_v<T, TooLong>) return "Shortcut string too long (max 50 characters)";
        else if constexpr (std::is_same_v<T, InvalidCharacters>)
          return fmt::format("Invalid characters in shortcut: {}", v.shortcut);
        else if constexpr (std::is_same_v<T, InvalidKeycode>) return fmt::format("Invalid keycode: {}", v.keycode);
        else if constexpr (std::is_same_v<T, UnknownRecoverySlot>) return "Unknown recovery shortcut.";
        else if constexpr (std::is_same_v<T, SameKeys>) return "Paste Last and Recent Dictations need different shortcuts.";
        else if constexpr (std::is_same_v<T, UsedByPellum>) return "That shortcut is already used by Pellum. Choose another.";
        else if constexpr (std::is_same_v<T, RecoveryNotRegistered>)
          return fmt::format("Could not register shortcut: {}", v.reason);
        else if constexpr (std::is_same_v<T, RecoveryNotReleased>)
          return fmt::format("Could not release shortcut: {}. Your preferences were not saved.", v.reason);
        else if constexpr (std::is_same_v<T, NativeKey>)
          return "Recovery shortcuts need a key combination with Ctrl, Alt or Super.";
        else if constexpr (std::is_same_v<T, CombinationTooLong>) return "Choose a shorter key combination.";
        else if constexpr (std::is_same_v<T, InvalidCombination>) return "Choose a key combination such as Ctrl Alt V.";
        else return "Include Ctrl, Alt or Super in a recovery shortcut.";
      },
      value);
}

}  // namespace orvane::desktop_shortcuts::shortcut_manager
