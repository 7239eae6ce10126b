#include <gtest/gtest.h>

#include "orvane/calendar/system_calendar.hpp"

namespace orvane::calendar {
namespace {

TEST(SystemCalendarRecord, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":"c1","title":"Work","account":"me@example.org","color":"#fff"})", "read"},
      {R"({"id":"c1","title":"Work"})", "missing field `account`"},
      {R"({"id":"c1","title":"Work","account":null})", "invalid type: null, expected a string"},
      {R"(["c1","Work","me"])", "read"},
      {R"(["c1","Work"])", "invalid length 2, expected struct SystemCalendar with 3 elements"},
  };
  for (const auto& [text, want] : cases) {
    auto r = json::read<SystemCalendar>(text);
    EXPECT_EQ(r ? "read" : r.error().message, want) << text;
  }
}

TEST(SystemCalendarRecord, HelperLinesThatFailAreDropped) {
  const std::string output = R"({"id":"c1","title":"Work","account":"me"})"
                             "\n"
                             R"({"id":"c2","title":"Holidays"})"
                             "\n"
                             "calendar access granted\n"
                             "\n"
                             R"({"id":"c3","title":"Home","account":"me"})";
  EXPECT_EQ(parse_system_calendars(output),
            (std::vector<SystemCalendar>{{"c1", "Work", "me"}, {"c3", "Home", "me"}}));
  EXPECT_TRUE(parse_system_calendars("").empty());
}

}  // namespace
}  // namespace orvane::calendar
