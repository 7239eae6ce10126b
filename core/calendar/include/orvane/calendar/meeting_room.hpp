// The online room behind a join link: the same Zoom, Teams, Meet or Webex meeting gives
// the same room however its link was written (tracking parameters, a company subdomain,
// percent-encoding), so call detection can tell rooms apart and find the event of one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/event.hpp"

namespace orvane::calendar::meeting_room {

// In this order; the names are the texts of the key.
enum class MeetingRoomKind { meet, teams, zoom, webex };
std::string_view kind_name(MeetingRoomKind kind);

struct MeetingRoom {
  std::string id;
  MeetingRoomKind kind = MeetingRoomKind::meet;

  // "zoom:123456789".
  std::string key() const;
  bool operator==(const MeetingRoom&) const = default;
};

std::optional<MeetingRoom> room_from_url(std::string_view link);

// An event time of either form: RFC 3339 with an offset, or "%Y-%m-%d %H:%M" local
// wall-clock time (the earlier of a repeated minute, none for a skipped one).
std::optional<base::timefmt::Clock::time_point> parse_event_time(std::string_view text);

// The event around `now` that belongs to `room`: among the events under way or starting
// within 15 minutes (an unreadable end still counts, an empty title does not), the first
// with that room, else the only one with a room of the same service.
const CalendarEvent* event_for_room(const MeetingRoom& room, const std::vector<CalendarEvent>& events,
                                    base::timefmt::Clock::time_point now);

// The events of exactly that room under way or starting within 15 minutes, whose end
// reads and lies after `now`, in list order.
std::vector<const CalendarEvent*> events_for_room(const MeetingRoom& room, base::timefmt::Clock::time_point now,
                                                  const std::vector<CalendarEvent>& events);

}  // namespace orvane::calendar::meeting_room
