#include "orvane/calendar/system_calendar.hpp"

#include "orvane/base/text/lines.hpp"

namespace orvane::calendar {

const json::Record<SystemCalendar>& SystemCalendar::json_record() {
  static const json::Record<SystemCalendar> r{"SystemCalendar",
                                              {
                                                  json::required("id", &SystemCalendar::id),
                                                  json::required("title", &SystemCalendar::title),
                                                  json::required("account", &SystemCalendar::account),
                                              }};
  return r;
}

std::vector<SystemCalendar> parse_system_calendars(std::string_view output) {
  std::vector<SystemCalendar> out;
  for (std::string_view line : base::text::lines(output))
    if (auto calendar = json::read<SystemCalendar>(line)) out.push_back(std::move(*calendar));
  return out;
}

}  // namespace orvane::calendar
