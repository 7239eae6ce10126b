// The Coach's settings as the settings pages read and save them, and the mark that the
// user has seen the Coach introduction. What the answer says about the local model
// comes from the model readiness check, which the program hands in.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/base/json/record.hpp"
#include "orvane/copilot/records.hpp"
#include "orvane/desktop_coach/coach_error.hpp"
#include "orvane/desktop_main/settings_inputs.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_coach::commands {

// What the model readiness check finds: whether set-up is needed, and the provider and
// model it settled on.
struct CoachReadiness {
  bool setup_needed = true;
  std::string provider = "ollama";
  std::string model;
};
using CoachReadinessCheck = std::function<CoachReadiness(const config::Config&)>;

// The answer of the settings commands, keys in this order.
struct CoachSettingsView {
  bool enabled = false;
  std::string meeting_goal;                                 // "meetingGoal"
  std::string model_choice;                                 // "modelChoice"
  bool cloud_configured = false;                            // "cloudConfigured"
  std::string arming_behavior;                              // "armingBehavior"
  bool critical_notifications_only = true;                  // "criticalNotificationsOnly"
  bool onboarding_seen = false;                             // "onboardingSeen"
  bool local_model_ready = false;                           // "localModelReady"
  std::optional<copilot::CopilotSetupNeeded> guided_setup;  // "guidedSetup"
  std::string advanced_provider;                            // "advancedProvider"
  std::string advanced_model;                               // "advancedModel"
  std::optional<std::string> cloud_note;                    // "cloudNote"

  static const json::Record<CoachSettingsView>& json_record();
  bool operator==(const CoachSettingsView&) const = default;
};

// The view of `config`; runs `readiness` every time (unset: set-up needed, for the
// configured model), so reading the settings probes the local model server.
CoachSettingsView coach_settings_view(const config::Config& config, const CoachReadinessCheck& readiness);

// cmd_get_coach_settings: never fails; a file that cannot be read gives the defaults.
CoachSettingsView get_coach_settings(const desktop_state::Settings& settings, const CoachReadinessCheck& readiness);

// cmd_set_coach_settings: the first failing check ends it and nothing is saved. A file
// that does not load strictly is refused with its problem, never saved over.
std::expected<CoachSettingsView, CoachError> set_coach_settings(const desktop_state::Settings& settings,
                                                                const desktop_main::commands::CoachSettingsInput& input,
                                                                const CoachReadinessCheck& readiness);

// cmd_mark_coach_onboarding_seen: writes only when the mark is not set yet.
std::expected<void, CoachError> mark_coach_onboarding_seen(const desktop_state::Settings& settings);

}  // namespace orvane::desktop_coach::commands
