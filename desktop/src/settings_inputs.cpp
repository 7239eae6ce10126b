// The settings pages' and the setup card's inputs.
#include "orvane/desktop/settings_inputs.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "orvane/base/text/utf8.hpp"

namespace orvane::desktop::commands {

const json::Record<AboutYou>& AboutYou::json_record() {
  using A = AboutYou;
  static const json::Record<A> r{"AboutYou",
                                 {json::required("name", &A::name), json::required("role", &A::role),
                                  json::required("company", &A::company),
                                  json::required("company_description", &A::company_description)}};
  return r;
}

std::expected<void, std::string> check_about_you(const AboutYou& about) {
  struct Limit {
    const std::string* text;
    std::string_view label;
    std::size_t max;
  };
  const std::array<Limit, 4> limits{{{&about.name, "Your name", about_you_max_chars},
                                     {&about.role, "Your role", about_you_max_chars},
                                     {&about.company, "Your company", about_you_max_chars},
                                     {&about.company_description, "The company description",
                                      company_description_max_chars}}};
  for (const Limit& limit : limits)
    if (base::text::count_chars(*limit.text) > limit.max)
      return std::unexpected(fmt::format("{} must be {} characters or fewer.", limit.label, limit.max));
  return {};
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

std::expected<void, std::string> check_coach_settings(const CoachSettingsInput& input, bool cloud_configured) {
  if (base::text::count_chars(input.meeting_goal) > meeting_goal_max_chars)
    return std::unexpected("Keep the meeting goal under 500 characters.");
  const std::string_view arming = input.arming_behavior;
  if (arming != "automatic" && arming != "ask-each-meeting" && arming != "off")
    return std::unexpected("Choose when Coach should start from the options shown.");
  if (input.model_choice != "cloud" && input.model_choice != "on-device")
    return std::unexpected("Choose an AI model from the options shown.");
  if (input.model_choice == "cloud" && !cloud_configured)
    return std::unexpected("Cloud is not configured for Coach on this computer.");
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

}  // namespace orvane::desktop::commands

namespace orvane::desktop::cli_setup {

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

}  // namespace orvane::desktop::cli_setup
