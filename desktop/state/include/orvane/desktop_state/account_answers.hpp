// Small answers of the account, calendar, cloud and automation screens: each meeting's
// cloud state, the Google account entries, the hosted account's deletion, a webhook's
// test delivery, and the test by which a Google Calendar event counts as declined by
// the user. Only written; every key is always written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/json/record.hpp"
#include "orvane/cloud/sync_state.hpp"
#include "orvane/cloud_sync/cloud_status.hpp"
#include "orvane/config/account_sections.hpp"
#include "orvane/config/live_sections.hpp"

namespace orvane::desktop_state::account_answers {

// {"<path>":{"state":…,"web_url":…|null},…}, paths in ascending byte order; `web_url` is
// written as null when the meeting has no page.
std::string meeting_cloud_states_text(const std::map<std::string, cloud_sync::cloud_status::MeetingCloudState>& states);

// {"id","email"} as text in that order, and as a value inside a larger tree.
std::string google_account_text(const config::GoogleCalendarAccount& account);
nlohmann::json google_account_value(const config::GoogleCalendarAccount& account);

// {"account_deleted","stripe"}.
std::string account_deletion_text(const cloud::cloud_sync::AccountDeletion& deletion);

// The automation conditions as the automation commands write them.
struct AutomationConditions {
  bool only_meetings = true;
  std::uint64_t min_duration_secs = 120;
  bool calendar_only = false;
  std::vector<std::string> match_any;
  bool send_restricted = false;

  static AutomationConditions of(const config::AutomationsConfig& config);
  static const json::Record<AutomationConditions>& json_record();
};

struct WebhookTestResult {
  bool ok = false;
  std::optional<std::uint16_t> status;
  std::optional<std::string> error;
  std::string meeting_title;
  std::optional<std::string> skip_reason;
  AutomationConditions state;

  static const json::Record<WebhookTestResult>& json_record();
};

}  // namespace orvane::desktop_state::account_answers

namespace orvane::json {

// The configuration's Google account entry in JSON: `id`, `email`, both required.
template <>
struct RecordOf<config::GoogleCalendarAccount> {
  static const Record<config::GoogleCalendarAccount>& get();
};

}  // namespace orvane::json

namespace orvane::desktop_state::google_calendar {

// An entry of an event's `attendees` that is the user (`self` the boolean true) and
// declined (`responseStatus` exactly "declined").
bool declined_by_user(const nlohmann::json& attendee);
// An event to drop: `status` "cancelled", or an attendee the test above accepts.
bool dropped_event(const nlohmann::json& event);

}  // namespace orvane::desktop_state::google_calendar
