#include "orvane/calendar/event.hpp"

#include "orvane/base/text/lines.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::calendar {

using json::Write;

const json::Record<AttendeeIdentity>& AttendeeIdentity::json_record() {
  static const json::Record<AttendeeIdentity> r{
      "AttendeeIdentity",
      {
          json::required("name", &AttendeeIdentity::name),
          json::optional_defaulted("email", &AttendeeIdentity::email),
          json::defaulted("is_self", &AttendeeIdentity::is_self),
      }};
  return r;
}

const json::Record<EventOrigin>& EventOrigin::json_record() {
  static const json::Record<EventOrigin> r{
      "EventOrigin",
      {
          json::required("source", &EventOrigin::source),
          json::defaulted("calendar_id", &EventOrigin::calendar_id),
          json::defaulted("calendar_name", &EventOrigin::calendar_name),
          json::defaulted("account", &EventOrigin::account),
      }};
  return r;
}

// The writer always gives the first nine keys and `url` (null when none) and leaves
// out the later lists and texts while they are empty; the defaults read them back.
const json::Record<CalendarEvent>& CalendarEvent::json_record() {
  static const json::Record<CalendarEvent> r{
      "CalendarEvent",
      {
          json::defaulted("id", &CalendarEvent::id),
          json::defaulted("calendar_id", &CalendarEvent::calendar_id),
          json::defaulted("calendar_name", &CalendarEvent::calendar_name),
          json::defaulted("account", &CalendarEvent::account),
          json::defaulted("end", &CalendarEvent::end),
          json::required("title", &CalendarEvent::title),
          json::required("start", &CalendarEvent::start),
          json::required("minutes_until", &CalendarEvent::minutes_until),
          json::defaulted("attendees", &CalendarEvent::attendees),
          json::defaulted("attendee_identities", &CalendarEvent::attendee_identities, Write::unless_empty),
          json::optional_defaulted("url", &CalendarEvent::url),
          json::defaulted("uid", &CalendarEvent::uid, Write::unless_empty),
          json::defaulted("source", &CalendarEvent::source, Write::unless_empty),
          json::defaulted("also_in", &CalendarEvent::also_in, Write::unless_empty),
      }};
  return r;
}

json::Read<CalendarEvent> read_event(std::string_view text) { return json::read<CalendarEvent>(text); }

std::vector<CalendarEvent> read_event_lines(std::string_view output) {
  const std::string valid = base::text::to_valid_utf8(output);
  std::vector<CalendarEvent> events;
  for (std::string_view line : base::text::lines(valid)) {
    if (base::text::trim_white_space(line).empty()) continue;
    // A line the helper got wrong costs that event only.
    if (auto event = read_event(line)) events.push_back(std::move(*event));
  }
  return events;
}

}  // namespace orvane::calendar
