// Why a Coach command or a Coach settings change did nothing: each text is the sentence
// the page, the tray's notification or the HUD shows.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_state/desktop_error.hpp"

namespace orvane::desktop_coach::commands {

struct CoachError {
  // The settings file does not load strictly: its problem, and nothing is saved over it.
  struct SettingsUnreadable { config::ConfigLoadError error; };
  // The settings' check refused the input; its sentence.
  struct SettingsRefused { std::string reason; };
  struct SettingsNotSaved { IoError error; };
  struct OnboardingNotSaved { IoError error; };
  // The important-nudge switch: the file that does not load, or the failed save.
  struct AlertsUnreadable { config::ConfigLoadError error; };
  struct AlertsNotSaved { IoError error; };
  struct CloudDisabled {};
  // The recording runs without live text, so there is nothing to listen to.
  struct NoLiveText {};
  struct NoShell {};
  struct HudNotOpened {
    desktop_state::DesktopError error;
  };
  // The question asked before the HUD shows could not be put.
  struct NotAsked {
    desktop_state::DesktopError error;
  };
  // Another session holds the Coach's pid file, or it cannot be taken.
  struct SessionBusy { PidError error; };
  struct ControlsNotReset { IoError error; };
  struct NoWorker {};
  struct NotActive {};
  // A session control file could not be written (pause, stop) or removed (resume).
  enum class Control { Pause, Resume, Stop };
  struct ControlNotWritten { Control control = Control::Stop; IoError error; };
  using Variant = std::variant<SettingsUnreadable, SettingsRefused, SettingsNotSaved, OnboardingNotSaved,
                               AlertsUnreadable, AlertsNotSaved, CloudDisabled, NoLiveText, NoShell, HudNotOpened,
                               NotAsked, SessionBusy, ControlsNotReset, NoWorker, NotActive, ControlNotWritten>;

  template <orvane::detail::AlternativeOf<Variant> A>
  CoachError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_coach::commands
