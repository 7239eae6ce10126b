// Google attendee entries and composite calendar keys, as tables.
#include "orvane/desktop_calendar/google_attendee.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop_calendar::google_calendar {
namespace {

using json::Json;

TEST(GoogleAttendee, ReadsAnEntryAsTheAttendeeKept) {
  const std::string long_address = std::string(316, 'a') + "@b.co";  // 321 bytes
  struct Case {
    const char* what;
    Json entry;
    std::optional<GoogleAttendee> expected;
  };
  const Case cases[] = {
      {"an address with blanks and capitals, no name",
       {{"email", "  Ana.Perez@Example.COM \t"}},
       GoogleAttendee{"ana.perez@example.com", "ana.perez@example.com", false}},
      {"a name and an address", {{"email", "bo@x.org"}, {"displayName", " Bo Li "}, {"self", true}},
       GoogleAttendee{"Bo Li", "bo@x.org", true}},
      {"a name and no \"@\"", {{"email", "not-an-address"}, {"displayName", "Cy"}}, GoogleAttendee{"Cy", {}, false}},
      {"no \"@\" and no name", {{"email", "not-an-address"}}, std::nullopt},
      {"a blank name falls back to the address", {{"email", "d@x.org"}, {"displayName", "   "}},
       GoogleAttendee{"d@x.org", "d@x.org", false}},
      {"an address of 321 bytes", {{"email", long_address}}, std::nullopt},
      {"an address of 320 bytes", {{"email", long_address.substr(1)}},
       GoogleAttendee{long_address.substr(1), long_address.substr(1), false}},
      {"an e-mail that is not a text", {{"email", 7}, {"displayName", "Ed"}}, GoogleAttendee{"Ed", {}, false}},
      {"\"self\" that is not a boolean", {{"email", "f@x.org"}, {"self", "true"}},
       GoogleAttendee{"f@x.org", "f@x.org", false}},
      {"not an object", Json::array({"g@x.org"}), std::nullopt},
      {"an empty object", Json::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(deserialize_attendee(c.entry), c.expected) << c.what;
}

TEST(CalendarKey, SplitsAtTheFirstSeparatorAfterAKnownAccount) {
  const std::vector<std::string> accounts = {"work", "home"};
  struct Case {
    const char* key;
    std::optional<CalendarKeyParts> expected;
  };
  const Case cases[] = {
      {"work::team@group.calendar.google.com", CalendarKeyParts{"work", "team@group.calendar.google.com",
                                                                "work::team@group.calendar.google.com"}},
      {"home::a::b", CalendarKeyParts{"home", "a::b", "home::a::b"}},
      {"other::primary", std::nullopt},
      {"Work::primary", std::nullopt},  // byte-equal, not case-folded
      {"work:primary", std::nullopt},
      {"primary", std::nullopt},
      {"work::", CalendarKeyParts{"work", "", "work::"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_calendar_key(c.key, accounts), c.expected) << c.key;
}

TEST(CalendarKey, ExclusionKeepsEverythingWithoutASet) {
  EXPECT_TRUE(not_excluded("a", std::nullopt));
  EXPECT_TRUE(not_excluded("a", std::set<std::string>{}));
  EXPECT_TRUE(not_excluded("a", std::set<std::string>{"b"}));
  EXPECT_FALSE(not_excluded("a", std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace orvane::desktop_calendar::google_calendar
