// The one reader of the Google Calendar API: every request goes through `api_get`
// (bearer token, 20 s, no redirects, TLS verified, the texts the user sees), and the
// reads built on it: an account's calendar list, a calendar's events in the read window
// (one day back, three ahead) mapped to `CalendarEvent`, and the cheap change check of
// one calendar by its sync token. Google's addresses are build constants; tests point
// them at a stub for a scope. A slow-down answer starts the shared back-off.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/config/account_sections.hpp"

namespace orvane::desktop_calendar::google_calendar {

using TimePoint = base::timefmt::Clock::time_point;

// Scheme and host of each Google service (no path, no trailing "/").
struct GoogleEndpoints {
  std::string api = "https://www.googleapis.com";
  std::string oauth = "https://oauth2.googleapis.com";
  std::string authorization = "https://accounts.google.com/o/oauth2/v2/auth";
};
const GoogleEndpoints& google_endpoints();

class ScopedGoogleEndpoints {
 public:
  explicit ScopedGoogleEndpoints(GoogleEndpoints endpoints);
  ~ScopedGoogleEndpoints();
  ScopedGoogleEndpoints(const ScopedGoogleEndpoints&) = delete;
  ScopedGoogleEndpoints& operator=(const ScopedGoogleEndpoints&) = delete;

 private:
  GoogleEndpoints endpoints_;
  const GoogleEndpoints* previous_;
};

inline constexpr std::chrono::seconds request_limit{20};
// The largest answer read: a full events page of 2,500 events fits with room to spare.
inline constexpr std::uint64_t max_answer_bytes = 32ull * 1024 * 1024;

inline constexpr std::string_view no_client_text = "Could not start the Google connection.";
inline constexpr std::string_view offline_text = "Could not update Google Calendar. Check your connection.";
inline constexpr std::string_view invalid_answer_text = "Google Calendar returned an invalid response.";
inline constexpr std::string_view slow_down_text =
    "Google Calendar asked Pellum to slow down. It tries again in a moment.";
inline constexpr std::string_view unreadable_calendar_text = "Could not read that calendar.";
// "Could not update Google Calendar ({}). Reconnect the account if this continues."
std::string status_text(std::uint16_t status);

struct GoogleApiError {
  std::string message;
  std::optional<std::uint16_t> http_status;  // none when no answer arrived

  bool operator==(const GoogleApiError&) const = default;
};

// The member's text when `object` is an object holding a string under `key`.
std::optional<std::string_view> text_member(const json::Json& object, std::string_view key);

// Whether an element of a 403's `error.errors` asks to slow down.
bool rate_limit_element(const json::Json& element);

std::expected<json::Json, GoogleApiError> api_get(const std::string& url, std::string_view access_token);

// Every page of the account's calendar list, deleted entries left out.
std::expected<std::vector<json::Json>, GoogleApiError> list_calendars(std::string_view access_token);

// "<base>/calendar/v3/calendars/<id, percent-encoded>/events".
std::string events_url(std::string_view calendar_id);

// Every page of the calendar's events from `now` minus a day to `now` plus three days.
std::expected<std::vector<calendar::CalendarEvent>, GoogleApiError> list_events(
    const config::GoogleCalendarAccount& account, const json::Json& calendar_entry, std::string_view access_token,
    TimePoint now);

// The event as the calendar keeps it; none for an event to skip: cancelled, declined by
// the user, all-day, unreadable times, ended at `now`, or a calendar without an id.
std::optional<calendar::CalendarEvent> event_from_google(const config::GoogleCalendarAccount& account,
                                                         const json::Json& calendar_entry, TimePoint now,
                                                         const json::Json& event);

// At most this many attendee identities per event.
inline constexpr std::size_t max_attendee_identities = 128;

}  // namespace orvane::desktop_calendar::google_calendar

namespace orvane::desktop_calendar::calendar_changes {

using google_calendar::GoogleApiError;
using google_calendar::TimePoint;

struct ChangeCheckInput {
  std::string access_token;
  std::string google_calendar_id;
  std::string calendar_key;
  std::optional<std::string> sync_token;
  TimePoint now;
};

enum class ChangeOutcome { Unchanged, Changed, NoSyncToken };

struct ChangeCheckResult {
  std::string calendar_key;
  ChangeOutcome outcome = ChangeOutcome::Unchanged;
  std::optional<std::string> sync_token;

  bool operator==(const ChangeCheckResult&) const = default;
};

// One watched calendar: the account, Google's calendar id, the calendar key.
struct WatchedCalendar {
  std::string account_id;
  std::string google_calendar_id;
  std::string calendar_key;
};

// One input per watched calendar whose key is not skipped, in order; the caller has an
// access token for every watched account.
std::vector<ChangeCheckInput> change_check_inputs(const std::vector<WatchedCalendar>& watched,
                                                  const std::optional<std::set<std::string>>& skip_keys,
                                                  const std::map<std::string, std::string>& access_tokens,
                                                  const std::map<std::string, std::string>& sync_tokens, TimePoint now);

// One change request (all its pages), with the sync token or from a day back.
std::expected<ChangeCheckResult, GoogleApiError> check_once(const ChangeCheckInput& input,
                                                            const std::optional<std::string>& sync_token);

// The check, taking a new baseline when Google dropped the sync token; the first check
// of a calendar always counts as a change.
std::expected<ChangeCheckResult, GoogleApiError> check_calendar(const ChangeCheckInput& input);

}  // namespace orvane::desktop_calendar::calendar_changes
