// One list from the per-source calendar lists: a meeting seen in both the Google and
// the platform calendar stands once, the Google copy filled in from the other and
// remembering it in `also_in`. Also the reader of event times, which come either as
// RFC 3339 or as the helper's local "yyyy-MM-dd HH:mm".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/calendar/event.hpp"
#include "orvane/config/account_sections.hpp"

namespace orvane::calendar::calendar_merge {

// A moment on the absolute time line, always a whole minute.
using Instant = std::chrono::sys_seconds;

// A source name ("google" or "macos") with the events read from it.
using SourceEvents = std::pair<std::string, std::vector<CalendarEvent>>;

// Each attendee as the one or two texts any of which names them.
using AttendeeKeys = std::vector<std::set<std::string>>;

// How far away an event is, whatever the sign: unsigned, so the most negative count
// does not overflow.
std::uint64_t nearness(std::int64_t minutes_until);

// Fills, filters and merges the lists, then orders the result by how near each event
// is (the absolute value of `minutes_until`, smallest first).
std::vector<CalendarEvent> combine_sources(const config::CalendarConfig& section,
                                           std::vector<SourceEvents> lists);

// Merges copies of one meeting across sources, Google first; the result is in merge
// order.
std::vector<CalendarEvent> merge_sources(std::vector<SourceEvents> lists);

// Whether `b` is another source's copy of the meeting `a` (the kept one).
bool same_meeting(const CalendarEvent& a, const CalendarEvent& b);

// The instant a start or end text names, cut to its minute: RFC 3339 with offset (a
// space for 'T' allowed), else a local wall-clock time "%Y-%m-%d %H:%M" (a repeated
// time gives the earlier instant, a skipped one none).
std::optional<Instant> event_instant(std::string_view text);

// Trimmed, trailing dots and ellipses dropped, every non-alphanumeric a space, full
// lowercase, white space collapsed: "Q3 Planning: Kick-off..." is "q3 planning kick off".
std::string normalize_title(std::string_view title);

// Equal normalized titles, or one of at least 12 characters that begins the other.
bool titles_match(std::string_view a, std::string_view b);

AttendeeKeys attendee_keys(const CalendarEvent& event);

// Both events name the same attendees, each paired with one of the other's.
bool attendees_match(const CalendarEvent& a, const CalendarEvent& b);

// Both events have a link and the links differ (trailing "/" aside).
bool urls_conflict(const CalendarEvent& a, const CalendarEvent& b);

}  // namespace orvane::calendar::calendar_merge
