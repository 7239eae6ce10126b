#include <gtest/gtest.h>

#include "orvane/calendar/event.hpp"

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::calendar {
namespace {

std::string failure(std::string_view text) {
  auto r = read_event(text);
  return r ? "read" : r.error().text();
}

TEST(CalendarEvent, RequiredKeysAloneReadWithDefaults) {
  auto e = read_event(R"({"title":"Standup","start":"2025-03-04 09:00","minutes_until":5})");
  ASSERT_TRUE(e) << e.error().text();
  CalendarEvent want;
  want.title = "Standup";
  want.start = "2025-03-04 09:00";
  want.minutes_until = 5;
  EXPECT_EQ(*e, want);
}

TEST(CalendarEvent, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"title":"T","start":"s"})", "missing field `minutes_until` at line 1 column 25"},
      {R"({"minutes_until":1})", "missing field `title` at line 1 column 19"},
      {R"({"title":"T","start":"s","minutes_until":-15})", "read"},
      {R"({"title":"T","start":"s","minutes_until":15.0})",
       "invalid type: floating point `15.0`, expected i64 at line 1 column 45"},
      {R"({"title":"T","start":"s","minutes_until":"15"})",
       "invalid type: string \"15\", expected i64 at line 1 column 45"},
      {R"({"title":"T","start":"s","minutes_until":1,"url":null})", "read"},
      {R"({"title":"T","start":"s","minutes_until":1,"uid":null})",
       "invalid type: null, expected a string at line 1 column 53"},
      {R"({"title":"T","start":"s","minutes_until":1,"attendees":null})",
       "invalid type: null, expected a sequence at line 1 column 59"},
      {R"({"title":"T","start":"s","minutes_until":1,"attendees":[]})", "read"},
      {R"({"title":"T","start":"s","minutes_until":1,"attendees":["a",2]})",
       "invalid type: integer `2`, expected a string at line 1 column 61"},
      {R"({"title":"T","start":"s","minutes_until":1,"attendee_identities":[{"email":"a@b"}]})",
       "missing field `name` at line 1 column 81"},
      {R"({"title":"T","start":"s","minutes_until":1,"attendee_identities":[{"name":"A","x":[1]}]})", "read"},
      {R"({"title":"T","start":"s","minutes_until":1,"attendee_identities":[[]]})",
       "invalid length 0, expected struct AttendeeIdentity with 3 elements at line 1 column 68"},
      {R"({"title":"T","start":"s","minutes_until":1,"also_in":[{"calendar_id":"c"}]})",
       "missing field `source` at line 1 column 73"},
      {R"({"title":"T","start":"s","minutes_until":1,"also_in":[[]]})",
       "invalid length 0, expected struct EventOrigin with 4 elements at line 1 column 56"},
      {R"({"title":"T","Start":"s","minutesUntil":1,"start":"s"})", "missing field `minutes_until` at line 1 column 54"},
      {R"({"title":"T","title":"T","start":"s","minutes_until":1})", "duplicate field `title` at line 1 column 20"},
      {R"(["i","c","n","a","e","T","s",1])", "read"},
      {R"(["i","c","n","a","e","T","s"])",
       "invalid length 7, expected struct CalendarEvent with 14 elements at line 1 column 29"},
      {R"(["i","c","n","a","e","T","s",1,[],[],null,"u","google",[],0])", "trailing characters at line 1 column 59"},
      {R"("event")", "invalid type: string \"event\", expected struct CalendarEvent at line 1 column 7"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(failure(text), want) << text;
}

TEST(CalendarEvent, IdentityAndArrayDefaults) {
  auto e = read_event(
      R"({"title":"T","start":"s","minutes_until":1,"attendee_identities":[{"name":"Ada"},["Bo","b@x",true]]})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->attendee_identities,
            (std::vector<AttendeeIdentity>{{"Ada", std::nullopt, false}, {"Bo", "b@x", true}}));
  auto eight = read_event(R"(["i","c","n","a","e","T","s",1])");
  ASSERT_TRUE(eight);
  EXPECT_TRUE(eight->attendees.empty());
  EXPECT_EQ(eight->url, std::nullopt);
  EXPECT_EQ(eight->source, "");
}

TEST(CalendarEvent, HelperOutputKeepsTheLinesThatRead) {
  const std::string output =
      "\n"
      "{}\r\n"
      "  \t\n"
      "{\"title\":\"Caf\xe9\",\"start\":\"s\",\"minutes_until\":3}\r\n"
      "not json\n"
      "{\"title\":\"Second\",\"start\":\"s\",\"minutes_until\":4}";
  auto events = read_event_lines(output);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].title, "Caf\xef\xbf\xbd");
  EXPECT_EQ(events[1].title, "Second");
}

TEST(CalendarEvent, WriterFormReadsBackUnchanged) {
  CalendarEvent e;
  e.title = "Review";
  e.start = "2025-03-04 10:00";
  e.minutes_until = -3;
  EXPECT_EQ(json::dump(json::write(e)),
            R"({"id":"","calendar_id":"","calendar_name":"","account":"","end":"","title":"Review",)"
            R"("start":"2025-03-04 10:00","minutes_until":-3,"attendees":[],"url":null})");
  EXPECT_EQ(read_event(json::dump(json::write(e))), e);

  e.attendees = {"Ada"};
  e.attendee_identities = {{"Ada", std::nullopt, true}};
  e.url = "https://meet.example/x";
  e.uid = "u-1";
  e.source = "google";
  e.also_in = {{"macos", "cal", "Work", "me"}};
  const std::string text = json::dump(json::write(e), true);
  EXPECT_NE(text.find(R"("email": null)"), std::string::npos);
  EXPECT_EQ(read_event(text), e);
}

}  // namespace
}  // namespace orvane::calendar
