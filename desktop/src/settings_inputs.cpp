// The settings pages' and the setup card's inputs.
#include "orvane/desktop/settings_inputs.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"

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

namespace {

// Strictly: a lenient load of a malformed file would save the defaults over it.
template <class Change>
std::expected<void, std::string> change_settings(const std::filesystem::path& config_path, Change change) {
  auto config = config::Config::load_strict_from(config_path);
  if (!config) return std::unexpected(config.error().message());
  change(*config);
  if (auto saved = config->save_to(config_path); !saved) return std::unexpected(saved.error().text());
  return {};
}

// An empty text unsets its setting, so a cleared field leaves the summaries' prompt.
std::optional<std::string> set_unless_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

AboutYou about_you(const config::Config& config) {
  return {config.identity.name.value_or(""), config.about_you.role.value_or(""),
          config.about_you.company.value_or(""), config.about_you.company_description.value_or("")};
}

std::expected<AboutYou, std::string> save_about_you(const std::filesystem::path& config_path, const AboutYou& about) {
  if (auto checked = check_about_you(about); !checked) return std::unexpected(std::move(checked.error()));
  auto changed = change_settings(config_path, [&](config::Config& config) {
    config.identity.name = set_unless_empty(about.name);
    config.about_you.role = set_unless_empty(about.role);
    config.about_you.company = set_unless_empty(about.company);
    config.about_you.company_description = set_unless_empty(about.company_description);
  });
  if (!changed) return std::unexpected(std::move(changed.error()));
  return about_you(config::Config::load_from(config_path));
}

std::expected<void, std::string> set_note_settings(const std::filesystem::path& config_path,
                                                   const NoteSettings& settings) {
  return change_settings(config_path,
                         [&](config::Config& config) { config.ui.new_note_records = settings.new_note_records; });
}

std::expected<void, std::string> save_automation_conditions(const std::filesystem::path& config_path,
                                                            const ConditionsInput& conditions) {
  return change_settings(config_path, [&](config::Config& config) {
    config::AutomationsConfig& automations = config.automations;
    automations.only_meetings = conditions.only_meetings;
    automations.min_duration_secs = conditions.min_duration_secs;
    automations.calendar_only = conditions.calendar_only;
    automations.match_any = conditions.match_any;
    automations.send_restricted = conditions.send_restricted;
  });
}

void bind_settings_input_rows(desktop_dispatch::Rows& rows, SettingsInputServices services) {
  namespace dd = desktop_dispatch;
  rows.bind("cmd_get_about_you",
            dd::command([services] { return about_you(config::Config::load_from(services.config_path())); }));
  rows.bind("cmd_save_about_you", dd::command(dd::key<AboutYou>("about"), [services](const AboutYou& about) {
              return save_about_you(services.config_path(), about);
            }));
  rows.bind("cmd_set_note_settings",
            dd::command(dd::key<NoteSettings>("settings"), [services](const NoteSettings& settings) {
              return set_note_settings(services.config_path(), settings);
            }));
  rows.bind("cmd_automations_save_conditions",
            dd::command(dd::key<ConditionsInput>("conditions"), [services](const ConditionsInput& conditions) {
              return save_automation_conditions(services.config_path(), conditions);
            }));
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
