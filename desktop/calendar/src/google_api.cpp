// Google Calendar API requests and the calendar-list and events reads over them.
#include "orvane/desktop_calendar/google_api.hpp"

#include <fmt/format.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/cloud/cloud_auth.hpp"
#include "orvane/desktop_calendar/google_backoff.hpp"
#include "orvane/http/client.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace {

using cloud::cloud_auth::percent_encode;
using json::Json;

const GoogleEndpoints built_in_endpoints;
const GoogleEndpoints* endpoints_in_force = &built_in_endpoints;

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

bool true_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

GoogleApiError failure(std::string_view message, std::optional<std::uint16_t> status = std::nullopt) {
  return GoogleApiError{std::string(message), status};
}

bool asks_to_slow_down(const http::Response& answer) {
  if (answer.body_failure) return false;
  auto body = json::read<Json>(answer.body);
  if (!body) return false;
  const Json* error = member(*body, "error");
  const Json* errors = error != nullptr ? member(*error, "errors") : nullptr;
  if (errors == nullptr || !errors->is_array()) return false;
  return std::ranges::any_of(*errors, rate_limit_element);
}

std::string utc_text(TimePoint at) { return base::timefmt::format_rfc3339_z(base::timefmt::to_utc(at)); }

std::optional<std::string> first_meeting_link(const Json& event) {
  std::vector<std::string_view> texts;
  if (const Json* conference = member(event, "conferenceData"))
    if (const Json* points = member(*conference, "entryPoints"); points != nullptr && points->is_array())
      for (const Json& point : *points)
        if (auto uri = text_member(point, "uri")) texts.push_back(*uri);
  for (std::string_view key : {"hangoutLink", "location", "description"})
    if (auto text = text_member(event, key)) texts.push_back(*text);
  for (std::string_view text : texts)
    if (auto link = calendar::extract_meeting_url(text)) return link;
  return std::nullopt;
}

std::optional<calendar::AttendeeIdentity> attendee_identity(const Json& attendee) {
  std::optional<std::string> email;
  if (auto given = text_member(attendee, "email")) {
    const std::string_view trimmed = base::text::trim(*given);
    if (trimmed.find('@') != std::string_view::npos && trimmed.size() <= 320) email = base::text::ascii_lower(trimmed);
  }
  std::string name;
  if (auto display = text_member(attendee, "displayName")) name = base::text::trim(*display);
  if (name.empty() && email) name = *email;
  if (name.empty()) return std::nullopt;
  const Json* self = member(attendee, "self");
  return calendar::AttendeeIdentity{std::move(name), std::move(email),
                                    self != nullptr && self->is_boolean() && self->get<bool>()};
}

void add_attendees(const Json& event, calendar::CalendarEvent& out) {
  const Json* attendees = member(event, "attendees");
  if (attendees == nullptr || !attendees->is_array()) return;
  for (const Json& attendee : *attendees) {
    if (auto display = text_member(attendee, "displayName"))
      out.attendees.emplace_back(*display);
    else if (auto email = text_member(attendee, "email"))
      out.attendees.emplace_back(*email);
    // Rooms and equipment are listed but are nobody to name.
    if (true_member(attendee, "resource") || out.attendee_identities.size() >= max_attendee_identities) continue;
    if (auto identity = attendee_identity(attendee)) out.attendee_identities.push_back(std::move(*identity));
  }
}

bool declined_by_user(const Json& event) {
  const Json* attendees = member(event, "attendees");
  if (attendees == nullptr || !attendees->is_array()) return false;
  return std::ranges::any_of(*attendees, [](const Json& a) {
    return true_member(a, "self") && text_member(a, "responseStatus") == std::string_view("declined");
  });
}

std::optional<std::string_view> date_time(const Json& event, std::string_view key) {
  const Json* at = member(event, key);
  return at != nullptr ? text_member(*at, "dateTime") : std::nullopt;
}

}  // namespace

const GoogleEndpoints& google_endpoints() { return *endpoints_in_force; }

std::optional<std::string_view> text_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

ScopedGoogleEndpoints::ScopedGoogleEndpoints(GoogleEndpoints endpoints)
    : endpoints_(std::move(endpoints)), previous_(endpoints_in_force) {
  endpoints_in_force = &endpoints_;
}

ScopedGoogleEndpoints::~ScopedGoogleEndpoints() { endpoints_in_force = previous_; }

std::string status_text(std::uint16_t status) {
  return fmt::format("Could not update Google Calendar ({}). Reconnect the account if this continues.", status);
}

bool rate_limit_element(const Json& element) {
  if (!element.is_object()) return false;
  if (text_member(element, "domain") == std::string_view("usageLimits")) return true;
  const auto reason = text_member(element, "reason");
  return reason == std::string_view("quotaExceeded") || reason == std::string_view("rateLimitExceeded") ||
         reason == std::string_view("userRateLimitExceeded");
}

std::expected<Json, GoogleApiError> api_get(const std::string& url, std::string_view access_token) {
  http::Request request(url);
  request.headers = {{"Authorization", fmt::format("Bearer {}", access_token)}};
  const http::Limits limits(request_limit, max_answer_bytes);
  auto answer = http::send(request, limits);
  if (!answer) {
    if (std::holds_alternative<http::HttpError::NoClient>(answer.error().value))
      return std::unexpected(failure(no_client_text));
    if (std::holds_alternative<http::HttpError::TooLarge>(answer.error().value))
      return std::unexpected(failure(invalid_answer_text));
    return std::unexpected(failure(offline_text));
  }
  const std::uint16_t status = answer->status;
  if (status >= 200 && status <= 299) {
    record_api_outcome(false);
    if (answer->body_failure) return std::unexpected(failure(invalid_answer_text, status));
    auto body = json::read<Json>(answer->body);
    if (!body) return std::unexpected(failure(invalid_answer_text, status));
    return std::move(*body);
  }
  if (status == 429 || (status == 403 && asks_to_slow_down(*answer))) {
    record_api_outcome(true);
    return std::unexpected(failure(slow_down_text, status));
  }
  return std::unexpected(failure(status_text(status), status));
}

std::expected<std::vector<Json>, GoogleApiError> list_calendars(std::string_view access_token) {
  std::vector<Json> entries;
  std::optional<std::string> page;
  for (;;) {
    std::string url = google_endpoints().api + "/calendar/v3/users/me/calendarList?maxResults=250";
    if (page) url += "&pageToken=" + percent_encode(*page);
    auto answer = api_get(url, access_token);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (const Json* items = member(*answer, "items"); items != nullptr && items->is_array())
      for (const Json& entry : *items)
        if (!true_member(entry, "deleted")) entries.push_back(entry);
    const auto next = text_member(*answer, "nextPageToken");
    if (!next) return entries;
    page = std::string(*next);
  }
}

std::string events_url(std::string_view calendar_id) {
  return fmt::format("{}/calendar/v3/calendars/{}/events", google_endpoints().api, percent_encode(calendar_id));
}

std::expected<std::vector<calendar::CalendarEvent>, GoogleApiError> list_events(
    const config::GoogleCalendarAccount& account, const Json& calendar_entry, std::string_view access_token,
    TimePoint now) {
  const auto id = text_member(calendar_entry, "id");
  if (!id) return std::unexpected(failure(unreadable_calendar_text));
  const std::string window = fmt::format(
      "?timeMin={}&timeMax={}&singleEvents=true&orderBy=startTime&showDeleted=false&maxResults=2500",
      percent_encode(utc_text(now - std::chrono::days(1))), percent_encode(utc_text(now + std::chrono::days(3))));
  std::vector<calendar::CalendarEvent> events;
  std::optional<std::string> page;
  for (;;) {
    std::string url = events_url(*id) + window;
    if (page) url += "&pageToken=" + percent_encode(*page);
    auto answer = api_get(url, access_token);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (const Json* items = member(*answer, "items"); items != nullptr && items->is_array())
      for (const Json& item : *items)
        if (auto event = event_from_google(account, calendar_entry, now, item)) events.push_back(std::move(*event));
    const auto next = text_member(*answer, "nextPageToken");
    if (!next) return events;
    page = std::string(*next);
  }
}

std::optional<calendar::CalendarEvent> event_from_google(const config::GoogleCalendarAccount& account,
                                                         const Json& calendar_entry, TimePoint now, const Json& event) {
  if (text_member(event, "status") == std::string_view("cancelled") || declined_by_user(event)) return std::nullopt;
  // All-day events carry only a date.
  const auto start_text = date_time(event, "start");
  const auto end_text = date_time(event, "end");
  if (!start_text || !end_text) return std::nullopt;
  const auto start = base::timefmt::parse_rfc3339(*start_text);
  const auto end = base::timefmt::parse_rfc3339(*end_text);
  if (!start || !end) return std::nullopt;
  const TimePoint start_at = base::timefmt::to_time_point(*start);
  if (now >= base::timefmt::to_time_point(*end)) return std::nullopt;
  const auto calendar_id = text_member(calendar_entry, "id");
  if (!calendar_id) return std::nullopt;

  calendar::CalendarEvent out;
  const auto ical_uid = text_member(event, "iCalUID");
  out.id = ical_uid ? *ical_uid : text_member(event, "id").value_or("");
  out.calendar_id = fmt::format("{}::{}", account.id, *calendar_id);
  out.calendar_name = text_member(calendar_entry, "summaryOverride")
                          .or_else([&] { return text_member(calendar_entry, "summary"); })
                          .value_or(*calendar_id);
  out.account = account.email;
  out.title = text_member(event, "summary").value_or("Untitled");
  out.start = *start_text;
  out.end = *end_text;
  out.minutes_until = std::chrono::duration_cast<std::chrono::seconds>(start_at - now).count() / 60;
  add_attendees(event, out);
  out.url = first_meeting_link(event);
  out.uid = ical_uid ? std::string(base::text::trim(*ical_uid)) : std::string();
  out.source = "google";
  return out;
}

}  // namespace orvane::desktop_calendar::google_calendar
