// Why a global shortcut could not be registered, changed, suspended or used: the
// shortcut manager's two slots, the settings page's fixed-choice shortcuts and the two
// dictation recovery shortcuts. Each text is the sentence the settings page or the
// notification shows; what the shell, the session or the key rules said is passed on
// as they said it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_state/shortcut_registry.hpp"

namespace orvane::desktop_shortcuts::shortcut_manager {

struct ShortcutError {
  // Why this session has no global keys (Wayland, no display).
  struct SessionProblem { std::string message; };
  // The key rules refused the keys: a reserved or clashing shortcut, a choice not offered.
  struct KeysRefused { std::string message; };
  // A service refused: the shell's key grab or its release, a capture's start, the
  // preferences' save.
  struct Refused { std::string message; };

  // ---- The shortcut manager ----
  struct NotUnregistered { std::string reason; };
  struct InvalidFormat { std::string shortcut; std::string reason; };
  // The key grab was refused; X11 does not say which client holds it.
  struct NotRegistered { std::string shortcut; std::string reason; };
  struct MonitorNotStarted { std::string reason; };
  // The native key monitor's own report.
  struct MonitorFailed { std::string message; };
  struct NotReady {};
  struct CaptureRunning {};
  struct SettingsNotRead { config::ConfigLoadError error; };
  struct SettingsNotSaved { ConfigError error; };
  // A change that failed (`failure`, the change's own sentence), and what became of the
  // previous shortcut: back in place (at start-up, with none, the slot stays off; after
  // a failed save, maybe without its settings confirmed), or not, and then whether the
  // slot is off and its off settings saved.
  struct ChangeFailed {
    std::string failure;
    std::optional<std::string> not_restored = {};
    bool remains_off = false;
    std::optional<std::string> unconfirmed = {};
    bool switched_off = true;
    std::optional<std::string> off_not_saved = {};
  };
  struct UnknownSlot { std::string slot; };
  struct ChoosingShortcut {};
  struct Replaced {};
  // The program set no start for the slot.
  struct StartNotSet {
    desktop_state::shortcut_manager::ShortcutSlot slot = desktop_state::shortcut_manager::ShortcutSlot::Dictation;
  };

  // ---- The settings page's fixed-choice shortcuts ----
  struct ConfigNotRead { config::ConfigLoadError error; };
  struct ConfigNotSaved { ConfigError error; };
  struct PreviousNotUnregistered { std::string shortcut; std::string reason; bool palette = false; };
  struct GrabRefused { std::string shortcut; std::string reason; };
  // Neither the new nor the old palette shortcut could be grabbed: the palette's is off.
  struct PaletteForcedOff { std::string requested; };
  struct InvalidShortcut {};
  struct NoModifier {};
  struct NotAvailableYet { std::string slot; };
  struct TooLong {};
  struct InvalidCharacters { std::string shortcut; };
  struct InvalidKeycode { std::int64_t keycode = 0; };

  // ---- The recovery shortcuts ----
  struct UnknownRecoverySlot {};
  struct SameKeys {};
  struct UsedByPellum {};
  struct RecoveryNotRegistered { std::string reason; };
  struct RecoveryNotReleased { std::string reason; };
  struct NativeKey {};
  struct CombinationTooLong {};
  struct InvalidCombination {};
  struct NoRecoveryModifier {};

  using Variant =
      std::variant<SessionProblem, KeysRefused, Refused, NotUnregistered, InvalidFormat, NotRegistered,
                   MonitorNotStarted, MonitorFailed, NotReady, CaptureRunning, SettingsNotRead, SettingsNotSaved,
                   ChangeFailed, UnknownSlot, ChoosingShortcut, Replaced, StartNotSet, ConfigNotRead, ConfigNotSaved,
                   PreviousNotUnregistered, GrabRefused, PaletteForcedOff, InvalidShortcut, NoModifier,
                   NotAvailableYet, TooLong, InvalidCharacters, InvalidKeycode, UnknownRecoverySlot, SameKeys,
                   UsedByPellum, RecoveryNotRegistered, RecoveryNotReleased, NativeKey, CombinationTooLong,
                   InvalidCombination, NoRecoveryModifier>;

  template <orvane::detail::AlternativeOf<Variant> A>
  ShortcutError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_shortcuts::shortcut_manager
