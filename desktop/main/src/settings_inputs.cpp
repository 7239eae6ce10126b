// The settings pages' and the setup card's inputs.
#include "orvane/desktop_main/settings_inputs.hpp"

#include <string_view>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop_main::commands {

const json::Record<AboutYou>& AboutYou::json_record() {
  using A = AboutYou;
  static const json::Record<A> r{"AboutYou",
                                 {json::required("name", &A::name), json::required("role", &A::role),
                                  json::required("company", &A::company),
                                  json::required("company_description", &A::company_description)}};
  return r;
}

const json::Record<CoachSettingsInput>& CoachSettingsInput::json_record() {
  using C = CoachSettingsInput;
  static const json::Record<C> r{"CoachSettingsInput",
                                 {
                                     json::required("enabled", &C::enabled),
                                     json::required("meetingGoal", &C::meeting_goal),
                                     json::required("modelChoice", &C::model_choice),
                                     json::required("armingBehavior", &C::arming_behavior),
                                     json::required("criticalNotificationsOnly", &C::critical_notifications_only),
                                 }};
  return r;
}

std::expected<void, SettingValueError> check_coach_settings(const CoachSettingsInput& input, bool cloud_configured) {
  if (base::text::count_chars(input.meeting_goal) > meeting_goal_max_chars)
    return std::unexpected(SettingValueError::GoalTooLong{});
  const std::string_view arming = input.arming_behavior;
  if (arming != "automatic" && arming != "ask-each-meeting" && arming != "off")
    return std::unexpected(SettingValueError::UnknownArming{});
  if (input.model_choice != "cloud" && input.model_choice != "on-device")
    return std::unexpected(SettingValueError::UnknownModel{});
  if (input.model_choice == "cloud" && !cloud_configured)
    return std::unexpected(SettingValueError::CloudNotConfigured{});
  return {};
}

const json::Record<ConditionsInput>& ConditionsInput::json_record() {
  using C = ConditionsInput;
  static const json::Record<C> r{"ConditionsInput",
                                 {
                                     json::required("only_meetings", &C::only_meetings),
                                     json::required("min_duration_secs", &C::min_duration_secs),
                                     json::required("calendar_only", &C::calendar_only),
                                     json::required("match_any", &C::match_any),
                                     json::required("send_restricted", &C::send_restricted),
                                 }};
  return r;
}

AboutYou about_you(const config::Config& config) {
  return {config.identity.name.value_or(""), config.about_you.role.value_or(""),
          config.about_you.company.value_or(""), config.about_you.company_description.value_or("")};
}

void bind_settings_input_rows(desktop_dispatch::Rows& rows, SettingsInputServices services) {
  namespace dd = desktop_dispatch;
  rows.bind("cmd_get_about_you",
            dd::command([services] { return about_you(services.settings->load()); }));
}

}  // namespace orvane::desktop_main::commands

namespace orvane::desktop_main::cli_setup {

const json::Record<CliSetupRequest>& CliSetupRequest::json_record() {
  static const json::Record<CliSetupRequest> r{"CliSetupRequest",
                                               {json::optional("bundle_root", &CliSetupRequest::bundle_root)}};
  return r;
}

const json::Record<CliSnoozeRequest>& CliSnoozeRequest::json_record() {
  static const json::Record<CliSnoozeRequest> r{"CliSnoozeRequest",
                                                {json::required("days", &CliSnoozeRequest::days)}};
  return r;
}

}  // namespace orvane::desktop_main::cli_setup
