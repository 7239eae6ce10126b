// Two readings of what Google Calendar sends: one attendee entry of an event as the
// attendee the application keeps, and a composite calendar key ("<account>::<calendar
// id>") split back into its account and calendar. No state, no files.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/calendar/event.hpp"

namespace orvane::desktop_calendar::google_calendar {

// Google's attendee is the calendar's own record: the display name (else the address),
// the address in lower case (none when unusable), whether it is the calendar's owner.
using GoogleAttendee = calendar::AttendeeIdentity;

// One entry of an event's `attendees`; none for an entry with neither a display name
// nor an address (callers keep the entries that give one).
std::optional<GoogleAttendee> deserialize_attendee(const json::Json& entry);

struct CalendarKeyParts {
  std::string account;
  std::string calendar;
  std::string key;
  bool operator==(const CalendarKeyParts&) const = default;
};

// Splits at the first "::" when the text before it is one of `accounts` exactly (a
// calendar id may itself hold "::"); none otherwise.
std::optional<CalendarKeyParts> split_calendar_key(std::string_view key, const std::vector<std::string>& accounts);

// Whether an item keyed `key` stays: when `excluded` is absent or empty every item does.
bool not_excluded(std::string_view key, const std::optional<std::set<std::string>>& excluded);

}  // namespace orvane::desktop_calendar::google_calendar
