// Why a dictation command (start, stop, cancel, the HUD's position, the microphone
// test, the preferences' save) did nothing: each text is the sentence the page, the
// tray or the overlay shows.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_state/desktop_error.hpp"

namespace orvane::desktop_dictation::commands {

struct DictationCommandError {
  // A finished sentence with nothing of the moment in it.
  struct Message { std::string sentence; };
  // The start gate's or the permission check's refusal, in its own words.
  struct StartRefused { std::string reason; };
  struct NoThread {};
  // Another Pellum process holds `dictation.pid`, or nothing dictates at all.
  struct OwnedElsewhere {};
  struct NotActive {};
  // The HUD's window could not be measured; the shell's error.
  struct HudUnmeasured {
    desktop_state::DesktopError error;
  };
  // The settings file does not load strictly (left as it is), or the save failed.
  struct SettingsUnreadable { config::ConfigLoadError error; };
  struct SettingsNotSaved { IoError error; };
  // The preferences: the experience does not validate, the shortcut facility refused
  // (its sentence), or the save failed and the shortcuts were put back as `rollback`
  // says ("restored", or why not).
  struct PreferencesInvalid { ConfigError error; };
  struct ShortcutsRefused { std::string reason; };
  struct PreferencesNotSaved { IoError error; std::string rollback; };
  using Variant = std::variant<Message, StartRefused, NoThread, OwnedElsewhere, NotActive, HudUnmeasured,
                               SettingsUnreadable, SettingsNotSaved, PreferencesInvalid, ShortcutsRefused,
                               PreferencesNotSaved>;

  template <orvane::detail::AlternativeOf<Variant> A>
  DictationCommandError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_dictation::commands
