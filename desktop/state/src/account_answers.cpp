// The account, cloud and automation answers' writers and the declined-event test.
#include "orvane/desktop_state/account_answers.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::json {

const Record<config::GoogleCalendarAccount>& RecordOf<config::GoogleCalendarAccount>::get() {
  static const Record<config::GoogleCalendarAccount> r{"GoogleCalendarAccount",
                                                       {
                                                           required("id", &config::GoogleCalendarAccount::id),
                                                           required("email", &config::GoogleCalendarAccount::email),
                                                       }};
  return r;
}

}  // namespace orvane::json

namespace orvane::desktop_state::account_answers {
namespace {

constexpr std::string_view state_names[] = {"synced", "pending", "local_only", "failed", "private"};

}  // namespace

std::string meeting_cloud_states_text(
    const std::map<std::string, cloud_sync::cloud_status::MeetingCloudState>& states) {
  json::Json out = json::Json::object();
  for (const auto& [path, meeting] : states) {
    json::Json entry;
    entry["state"] = state_names[meeting.state];
    if (meeting.web_url)
      entry["web_url"] = *meeting.web_url;
    else
      entry["web_url"] = nullptr;
    // Appended: the map's order is the answer's, and a lookup per key would cost the
    // square of a large library.
    json::detail::append_member(out, path) = std::move(entry);
  }
  return json::dump(out);
}

std::string google_account_text(const config::GoogleCalendarAccount& account) {
  return json::dump(json::write(account));
}

nlohmann::json google_account_value(const config::GoogleCalendarAccount& account) {
  return nlohmann::json(json::write(account));
}

std::string account_deletion_text(const cloud::cloud_sync::AccountDeletion& deletion) {
  return json::dump(json::write(deletion));
}

AutomationConditions AutomationConditions::of(const config::AutomationsConfig& config) {
  return {config.only_meetings, config.min_duration_secs, config.calendar_only, config.match_any,
          config.send_restricted};
}

const json::Record<AutomationConditions>& AutomationConditions::json_record() {
  static const json::Record<AutomationConditions> r{
      "AutomationConditions",
      {
          json::required("only_meetings", &AutomationConditions::only_meetings),
          json::required("min_duration_secs", &AutomationConditions::min_duration_secs),
          json::required("calendar_only", &AutomationConditions::calendar_only),
          json::required("match_any", &AutomationConditions::match_any),
          json::required("send_restricted", &AutomationConditions::send_restricted),
      }};
  return r;
}

const json::Record<WebhookTestResult>& WebhookTestResult::json_record() {
  static const json::Record<WebhookTestResult> r{
      "WebhookTestResult",
      {
          json::required("ok", &WebhookTestResult::ok),
          json::optional("status", &WebhookTestResult::status),
          json::optional("error", &WebhookTestResult::error),
          json::required("meeting_title", &WebhookTestResult::meeting_title),
          json::optional("skip_reason", &WebhookTestResult::skip_reason),
          json::required("state", &WebhookTestResult::state),
      }};
  return r;
}

}  // namespace orvane::desktop_state::account_answers

namespace orvane::desktop_state::google_calendar {

bool declined_by_user(const nlohmann::json& attendee) {
  if (!attendee.is_object()) return false;
  const auto self = attendee.find("self");
  if (self == attendee.end() || !self->is_boolean() || !self->get<bool>()) return false;
  const auto response = attendee.find("responseStatus");
  return response != attendee.end() && response->is_string() && response->get_ref<const std::string&>() == "declined";
}

bool dropped_event(const nlohmann::json& event) {
  if (!event.is_object()) return false;
  if (const auto status = event.find("status");
      status != event.end() && status->is_string() && status->get_ref<const std::string&>() == "cancelled")
    return true;
  const auto attendees = event.find("attendees");
  if (attendees == event.end() || !attendees->is_array()) return false;
  for (const auto& attendee : *attendees)
    if (declined_by_user(attendee)) return true;
  return false;
}

}  // namespace orvane::desktop_state::google_calendar
