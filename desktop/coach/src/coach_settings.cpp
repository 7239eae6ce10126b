// The Coach settings answer, its checked save and the introduction's mark.
#include "orvane/desktop_coach/coach_settings.hpp"

#include <algorithm>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"

namespace orvane::desktop_coach::commands {

const json::Record<CoachSettingsView>& CoachSettingsView::json_record() {
  using V = CoachSettingsView;
  static const json::Record<V> r{
      "CoachSettingsView",
      {json::required("enabled", &V::enabled), json::required("meetingGoal", &V::meeting_goal),
       json::required("modelChoice", &V::model_choice), json::required("cloudConfigured", &V::cloud_configured),
       json::required("armingBehavior", &V::arming_behavior),
       json::required("criticalNotificationsOnly", &V::critical_notifications_only),
       json::required("onboardingSeen", &V::onboarding_seen), json::required("localModelReady", &V::local_model_ready),
       json::optional("guidedSetup", &V::guided_setup), json::required("advancedProvider", &V::advanced_provider),
       json::required("advancedModel", &V::advanced_model), json::optional("cloudNote", &V::cloud_note)}};
  return r;
}

namespace {

bool cloud_chosen(const config::CopilotConfig& c) {
  return c.allow_cloud && base::text::trim_white_space(c.fast_provider) == "cloud";
}

CoachReadiness check(const config::Config& config, const CoachReadinessCheck& readiness) {
  if (readiness) return readiness(config);
  const std::string_view wanted = base::text::trim_white_space(config.copilot.fast_model);
  return {true, "ollama", wanted.empty() ? "llama3.2" : std::string(wanted)};
}

}  // namespace

CoachSettingsView coach_settings_view(const config::Config& config, const CoachReadinessCheck& readiness) {
  const config::CopilotConfig& c = config.copilot;
  CoachSettingsView v;
  v.enabled = c.enabled;
  v.meeting_goal = c.meeting_goal.value_or("");
  const bool cloud = cloud_chosen(c);
  v.model_choice = cloud ? "cloud" : "on-device";
  v.cloud_configured = c.allow_cloud;
  v.arming_behavior = std::string(
      config::schema::EnumForms<config::ArmingBehavior>::forms[static_cast<std::size_t>(c.arming_behavior)]);
  v.critical_notifications_only = c.critical_notifications_only;
  v.onboarding_seen = c.onboarding_seen;
  const CoachReadiness ready = check(config, readiness);
  v.local_model_ready = !ready.setup_needed;
  if (ready.setup_needed) v.guided_setup = copilot::CopilotSetupNeeded::private_ai();
  if (cloud) {
    v.advanced_provider = "cloud";
    v.advanced_model = c.fast_model;
    v.cloud_note =
        "Cloud coaching is configured, but this app version cannot connect to it yet. Choose On-device to use Coach "
        "now.";
  } else {
    v.advanced_provider = ready.provider;
    v.advanced_model = ready.model;
  }
  return v;
}

CoachSettingsView get_coach_settings(const desktop_state::Settings& settings, const CoachReadinessCheck& readiness) {
  return coach_settings_view(settings.load(), readiness);
}

std::expected<CoachSettingsView, CoachError> set_coach_settings(const desktop_state::Settings& settings,
                                                                const desktop_main::commands::CoachSettingsInput& input,
                                                                const CoachReadinessCheck& readiness) {
  auto config = settings.load_strict();
  if (!config) return std::unexpected(CoachError::SettingsUnreadable{config.error()});
  desktop_main::commands::CoachSettingsInput checked = input;
  checked.meeting_goal = std::string(base::text::trim_white_space(input.meeting_goal));
  if (auto ok = desktop_main::commands::check_coach_settings(checked, config->copilot.allow_cloud); !ok)
    return std::unexpected(CoachError::SettingsRefused{ok.error().text()});

  config::CopilotConfig& c = config->copilot;
  c.enabled = checked.enabled;
  c.meeting_goal = checked.meeting_goal.empty() ? std::nullopt : std::optional(checked.meeting_goal);
  const auto& forms = config::schema::EnumForms<config::ArmingBehavior>::forms;
  c.arming_behavior = static_cast<config::ArmingBehavior>(
      std::find(forms.begin(), forms.end(), checked.arming_behavior) - forms.begin());
  c.critical_notifications_only = checked.critical_notifications_only;
  c.fast_provider = checked.model_choice == "cloud" ? "cloud" : "auto-local";
  if (auto saved = config->save_to(settings.path()); !saved)
    return std::unexpected(CoachError::SettingsNotSaved{saved.error()});
  return coach_settings_view(*config, readiness);
}

std::expected<void, CoachError> mark_coach_onboarding_seen(const desktop_state::Settings& settings) {
  auto config = settings.load_strict();
  if (!config) return std::unexpected(CoachError::SettingsUnreadable{config.error()});
  if (config->copilot.onboarding_seen) return {};
  config->copilot.onboarding_seen = true;
  if (auto saved = config->save_to(settings.path()); !saved)
    return std::unexpected(CoachError::OnboardingNotSaved{saved.error()});
  return {};
}

}  // namespace orvane::desktop_coach::commands
