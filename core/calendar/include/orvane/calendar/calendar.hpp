// One view of the user's calendar: the platform calendar read through the helper and
// the Google events the desktop hands over, filtered by the `[calendar]` choices and
// merged so a meeting seen in both stands once. Also the key of an event occurrence
// and the search for an online-meeting join link in free text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/config/account_sections.hpp"

namespace orvane::calendar {

// The platform calendar permission as the helper reports it; only FullAccess reads.
enum class CalendarAccess { FullAccess, WriteOnly, Denied, Restricted, NotDetermined, Unknown };

// Why the platform calendar could not be read.
enum class MacosReadError { Disabled, AccessNotGranted, Unavailable };

// The hosts of the online-meeting services, by role, in lowercase.
struct MeetingHosts {
  std::string_view zoom[2];
  std::string_view teams_personal;
  std::string_view teams_business;
  std::string_view meet;
  std::string_view webex;
  std::string_view facetime;
  std::string_view google_redirect[2];
};
inline constexpr MeetingHosts MEETING_HOSTS{
    {"zoom.us", "zoom.com"}, "teams.live.com", "teams.microsoft.com", "meet.google.com",
    "webex.com",             "facetime.apple.com", {"google.com", "www.google.com"}};

// Replaces the whole Google cache; events without a source become "google".
void set_google_events(std::vector<CalendarEvent> events);

// The cached Google events that have not ended at `reference`, `minutes_until` counted
// from `now`, earliest start first (an unreadable start last).
std::vector<CalendarEvent> google_snapshot(base::timefmt::Clock::time_point reference,
                                           base::timefmt::Clock::time_point now);

// The cached Google events under way or starting within `look_ahead` minutes of `now`.
std::vector<CalendarEvent> google_upcoming(std::uint32_t look_ahead,
                                           base::timefmt::Clock::time_point now = base::timefmt::Clock::now());

struct UpcomingRead {
  std::vector<CalendarEvent> events;
  // False when the platform calendar was enabled but could not be read.
  bool macos_readable = true;
};
// The enabled sources' events for the coming `look_ahead` minutes, filtered and merged.
UpcomingRead upcoming_events_read(std::uint32_t look_ahead);

// The events around a moment and what kept the reading short: the helper stopped at
// its time limit, or said it passed over a file, an event or a rule (a cap reached, a
// file it could not read). A note records these, so a meeting left without its
// calendar event says why. Made from a list of events alone, it has no warnings.
struct OverlapRead {
  std::vector<CalendarEvent> events;
  std::vector<std::string> warnings;

  OverlapRead(std::vector<CalendarEvent> found = {}, std::vector<std::string> said = {})
      : events(std::move(found)), warnings(std::move(said)) {}
};

// How long before a meeting's start a recording may begin and still be of it: the
// user who starts recording a minute early records that meeting.
inline constexpr std::chrono::minutes recording_lead{5};

// The enabled sources' events around `reference` (the moment of a recording), one rule
// for both calendars: under way then (started at or before it, not yet ended), or
// starting within `recording_lead` after it.
OverlapRead events_overlapping_read(const base::timefmt::DateTime& reference, base::timefmt::Clock::time_point now);
std::vector<CalendarEvent> events_overlapping(const base::timefmt::DateTime& reference);
std::vector<CalendarEvent> events_overlapping(const base::timefmt::DateTime& reference,
                                              base::timefmt::Clock::time_point now);
std::vector<CalendarEvent> events_overlapping_now();

// The events the `[calendar]` choices keep (selection, ignored titles, attendees or
// link), deduplicated by identity and ordered by nearness.
std::vector<CalendarEvent> filter_events(std::vector<CalendarEvent> events, const config::CalendarConfig& section);

// "<start as Unix seconds>|<id, else title>", the start text itself when it does not
// read: the key of one occurrence across refreshes.
std::string event_identity(const CalendarEvent& event);

// Gives every event without a source the given one.
void fill_missing_source(std::vector<CalendarEvent>& events, std::string_view source);
// Drops repeated identities (the first after an identity sort stays), then orders by
// the absolute value of `minutes_until`, smallest first.
void sort_and_dedup(std::vector<CalendarEvent>& events);

// Whether `text` is an online-meeting join link of a known service.
bool is_meeting_url(std::string_view text);
// The first join link in free text (an event's link, location or notes), Google's
// redirect links opened.
std::optional<std::string> extract_meeting_url(std::string_view text);

}  // namespace orvane::calendar
