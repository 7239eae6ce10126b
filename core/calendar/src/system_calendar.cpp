#include "orvane/calendar/system_calendar.hpp"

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
  while (!output.empty()) {
    const auto end = output.find('\n');
    if (auto calendar = json::read<SystemCalendar>(output.substr(0, end))) out.push_back(std::move(*calendar));
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
  }
  return out;
}

}  // namespace orvane::calendar
