// The texts of the Coach's set-up failures.
#include "orvane/desktop_main/coach_setup_error.hpp"

#include <fmt/format.h>

#include "orvane/copilot_coach/local_model_server.hpp"

namespace orvane::desktop_main::commands {

std::string CoachSetupError::text() const {
  if (std::holds_alternative<ServerNotRunning>(value)) return "The on-device AI is not running.";
  if (std::holds_alternative<ServerNotReady>(value)) return "The on-device AI is not ready.";
  if (std::holds_alternative<UnreadableAnswer>(value)) return "The on-device AI returned an unreadable response.";
  if (const auto* e = std::get_if<StepFailed>(&value)) return e->sentence;
  if (std::holds_alternative<NoServerApp>(value))
    return fmt::format(
        "Install the free on-device AI app (Ollama, from your distribution's packages or {}), then choose Try again.",
        copilot_coach::local_model::ollama_download_page);
  if (std::holds_alternative<ServerNotStarted>(value))
    return "Coach could not start the on-device AI. Restart your computer, then try again.";
  if (std::holds_alternative<ServerStartTimedOut>(value))
    return "The on-device AI did not start. Restart your computer, then try again.";
  if (std::holds_alternative<ModelNotPulled>(value))
    return "Coach could not download the private model. Check your internet connection, then try again.";
  if (std::holds_alternative<NotWarmed>(value))
    return "Coach finished setup but could not start. Restart your computer, then try again.";
  if (std::holds_alternative<ChoiceNotSaved>(value))
    return "Coach is ready, but Pellum could not save the model choice.";
  return "Coach is ready, but Pellum could not refresh its setup status.";
}

}  // namespace orvane::desktop_main::commands
