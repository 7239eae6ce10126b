// The calendars of the platform calendar, as the calendar helper lists them in its
// calendar-listing mode: one JSON object per line of its output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"

namespace orvane::calendar {

struct SystemCalendar {
  std::string id;
  std::string title;
  std::string account;

  static const json::Record<SystemCalendar>& json_record();
  bool operator==(const SystemCalendar&) const = default;
};

// The calendars of the helper's output, in order. A line that does not read is dropped
// without a message: the helper may print notices, and one odd calendar must not hide
// the others.
std::vector<SystemCalendar> parse_system_calendars(std::string_view output);

}  // namespace orvane::calendar
