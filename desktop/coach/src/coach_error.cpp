// The texts of the Coach's errors.
#include "orvane/desktop_coach/coach_error.hpp"

#include <type_traits>

namespace orvane::desktop_coach::commands {

namespace {

std::string control_text(const CoachError::ControlNotWritten& e) {
  switch (e.control) {
    case CoachError::Control::Pause: return "Could not pause Coach: " + e.error.text();
    case CoachError::Control::Resume: return "Could not resume Coach: " + e.error.text();
    case CoachError::Control::Stop: break;
  }
  return "Could not request Coach stop: " + e.error.text();
}

}  // namespace

std::string CoachError::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SettingsUnreadable>) return v.error.message();
        else if constexpr (std::is_same_v<T, SettingsRefused>) return v.reason;
        else if constexpr (std::is_same_v<T, SettingsNotSaved>) return "Pellum could not save your Coach settings. Try again.";
        else if constexpr (std::is_same_v<T, OnboardingNotSaved>)
          return "Pellum could not remember that you saw the Coach introduction.";
        else if constexpr (std::is_same_v<T, AlertsUnreadable>) return "Failed to save config: " + v.error.message();
        else if constexpr (std::is_same_v<T, AlertsNotSaved>) return "Failed to save config: " + v.error.text();
        else if constexpr (std::is_same_v<T, CloudDisabled>)
          return "Cloud Coach is disabled. Contract v1 uses the local Ollama provider.";
        else if constexpr (std::is_same_v<T, NoLiveText>)
          return "The current recording runs without live text (live_transcript.recording_sidecar = false), so Coach "
                 "has nothing to listen to until it stops. Coach did not open a second microphone. Turn the option on "
                 "and start a new recording, or use `pellum live` for a standalone Live session.";
        else if constexpr (std::is_same_v<T, NoShell>) return "Could not open the Coach HUD: the window shell is not running";
        else if constexpr (std::is_same_v<T, HudNotOpened>) return v.error.text();
        else if constexpr (std::is_same_v<T, NotAsked>)
          return "Could not ask before showing the Coach HUD: " + v.error.text();
        else if constexpr (std::is_same_v<T, SessionBusy>)
          return "Another Coach session is active or its lock is unavailable: " + v.error.text();
        else if constexpr (std::is_same_v<T, ControlsNotReset>) return "Could not reset Coach controls: " + v.error.text();
        else if constexpr (std::is_same_v<T, NoWorker>) return "Could not start Coach: no worker thread is available.";
        else if constexpr (std::is_same_v<T, NotActive>) return "Coach is not active.";
        else return control_text(v);
      },
      value);
}

}  // namespace orvane::desktop_coach::commands
