// The calendar event every calendar source hands on: the platform calendar helper
// prints one per line, the Google path builds them, the calendar cache keeps them and
// the job record nests the one its recording belongs to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"

namespace orvane::calendar {

// An attendee with what the source knows of them.
struct AttendeeIdentity {
  std::string name;
  std::optional<std::string> email;
  bool is_self = false;

  static const json::Record<AttendeeIdentity>& json_record();
  bool operator==(const AttendeeIdentity&) const = default;
};

// Another calendar that holds the same meeting, recorded when sources are merged.
struct EventOrigin {
  std::string source;
  std::string calendar_id;
  std::string calendar_name;
  std::string account;

  static const json::Record<EventOrigin>& json_record();
  bool operator==(const EventOrigin&) const = default;
};

// `start` and `end` stay text as the source wrote them ("yyyy-MM-dd HH:mm" from the
// helper); turning them into instants is the calendar module's work.
struct CalendarEvent {
  std::string id;
  std::string calendar_id;
  std::string calendar_name;
  std::string account;
  std::string end;
  std::string title;
  std::string start;
  std::int64_t minutes_until = 0;
  std::vector<std::string> attendees;
  std::vector<AttendeeIdentity> attendee_identities;
  std::optional<std::string> url;
  std::string uid;
  std::string source;
  std::vector<EventOrigin> also_in;

  static const json::Record<CalendarEvent>& json_record();
  bool operator==(const CalendarEvent&) const = default;
};

// One event from one line (or document) of text.
json::Read<CalendarEvent> read_event(std::string_view text);

// The events of the calendar helper's output, in order: the text is taken with invalid
// UTF-8 replaced, split at line feeds (a carriage return before one dropped); blank
// lines and lines that do not read as an event are passed over.
std::vector<CalendarEvent> read_event_lines(std::string_view output);

}  // namespace orvane::calendar
