// The scan that passes over far-away events before libical reads a calendar: what it
// may leave out, what any doubt keeps, and that what it keeps is the text as written.
#include <gtest/gtest.h>

#include "ics_prefilter.hpp"

namespace calsnap_prefilter_test {

using namespace orvane::calsnap;

// 2026-03-27 00:00 UTC to 06:00.
constexpr Instant window_start = 1774569600;
constexpr Instant window_end = window_start + 6 * 3600;

std::string event(const std::string& lines) { return "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n"; }

bool kept(const std::string& lines) {
  const std::string text = "BEGIN:VCALENDAR\r\n" + event(lines) + "END:VCALENDAR\r\n";
  return events_near(text, window_start, window_end).ordinals == std::vector<int>{1};
}

TEST(CalsnapPrefilter, WhatMayBeLeftOut) {
  struct Case {
    const char* name;
    std::string lines;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"a month before", "DTSTART:20260227T090000Z\r\nDTEND:20260227T100000Z\r\n", false},
      {"a month after, a date", "DTSTART;VALUE=DATE:20260427\r\n", false},
      {"in the window", "DTSTART:20260327T010000Z\r\nDTEND:20260327T020000Z\r\n", true},
      {"a wall-clock time past the window that a zone far east brings in",
       "DTSTART;TZID=Pacific/Kiritimati:20260327T190000\r\n", true},
      {"a long event that began a week ago", "DTSTART:20260320T090000Z\r\nDTEND:20260330T090000Z\r\n", true},
      {"a rule", "DTSTART:20200101T090000Z\r\nRRULE:FREQ=YEARLY\r\n", true},
      {"extra dates", "DTSTART:20200101T090000Z\r\nRDATE:20260327T030000Z\r\n", true},
      {"a moved instance", "RECURRENCE-ID:20260327T030000Z\r\nDTSTART:20200101T090000Z\r\n", true},
      {"a duration", "DTSTART:20260301T090000Z\r\nDURATION:P30D\r\n", true},
      {"names in lower case", "dtstart:20200101T090000Z\r\nrrule:FREQ=DAILY\r\n", true},
      {"a folded rule line", "DTSTART:20200101T090000Z\r\nRRU\r\n LE:FREQ=DAILY\r\n", true},
      {"a folded start", "DTSTART;TZID=Europe/\r\n Berlin:20260327T030000\r\n", true},
      {"an unreadable start", "DTSTART:sometime\r\n", true},
      {"no start", "SUMMARY:x\r\n", true},
      {"an alarm's lines are not the event's",
       "DTSTART:20200101T090000Z\r\nBEGIN:VALARM\r\nRRULE:FREQ=DAILY\r\n"
       "END:VALARM\r\n",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(kept(c.lines), c.kept) << c.name;
}

TEST(CalsnapPrefilter, KeptTextIsAsWrittenWithItsPlaces) {
  const std::string zone =
      "BEGIN:VTIMEZONE\nTZID:X\nBEGIN:STANDARD\nDTSTART:19700101T000000\nEND:STANDARD\nEND:VTIMEZONE\n";
  const std::string near = "BEGIN:VEVENT\nDTSTART:20260327T010000Z\nSUMMARY:folded\n  text\nEND:VEVENT\n";
  const std::string far = "BEGIN:VEVENT\nDTSTART:20250101T010000Z\nEND:VEVENT\n";
  const std::string text = "BEGIN:VCALENDAR\nX-WR-CALNAME:Work\n" + zone + far + near + far + near +
                           "END:VCALENDAR\nBEGIN:VCALENDAR\n" + near + "END:VCALENDAR\n";
  const auto result = events_near(text, window_start, window_end);
  EXPECT_EQ(result.ordinals, (std::vector<int>{2, 4, 5}));
  EXPECT_EQ(result.text, "BEGIN:VCALENDAR\nX-WR-CALNAME:Work\n" + zone + near + near +
                             "END:VCALENDAR\nBEGIN:VCALENDAR\n" + near + "END:VCALENDAR\n");
  EXPECT_EQ(without_events(text),
            "BEGIN:VCALENDAR\nX-WR-CALNAME:Work\n" + zone + "END:VCALENDAR\nBEGIN:VCALENDAR\nEND:VCALENDAR\n");
  // An event cut off at the end of the file is left to libical.
  EXPECT_EQ(events_near("BEGIN:VCALENDAR\n" + far.substr(0, 20), window_start, window_end).ordinals,
            std::vector<int>{1});
}

// A COUNT libical would wrap is the one thing written anew: as the largest int, however
// it was folded or padded; every other count and line stays as written.
TEST(CalsnapPrefilter, ACountPastAnIntIsHeld) {
  struct Case {
    const char* name;
    std::string rule;
    std::string kept_as;
  };
  const std::vector<Case> cases = {
      {"twelve digits", "RRULE:FREQ=SECONDLY;COUNT=999999999999\r\n", "RRULE:FREQ=SECONDLY;COUNT=2147483647\r\n"},
      {"one past an int, then more parts", "rrule:FREQ=DAILY;count=2147483648;INTERVAL=2\r\n",
       "rrule:FREQ=DAILY;count=2147483647;INTERVAL=2\r\n"},
      {"wrapping to one", "EXRULE:FREQ=DAILY;COUNT=4294967297\r\n", "EXRULE:FREQ=DAILY;COUNT=2147483647\r\n"},
      {"folded inside the number", "RRULE:FREQ=DAILY;COUNT=99999\r\n 9999999\r\n",
       "RRULE:FREQ=DAILY;COUNT=2147483647\r\n"},
      {"the largest int", "RRULE:FREQ=DAILY;COUNT=2147483647\r\n", "RRULE:FREQ=DAILY;COUNT=2147483647\r\n"},
      {"zeros before a small count", "RRULE:FREQ=DAILY;COUNT=000000000000000000003\r\n",
       "RRULE:FREQ=DAILY;COUNT=000000000000000000003\r\n"},
      {"not a number", "RRULE:FREQ=DAILY;COUNT=99999999999x\r\n", "RRULE:FREQ=DAILY;COUNT=99999999999x\r\n"},
      {"a description that says COUNT", "DESCRIPTION:;COUNT=99999999999\r\nRRULE:FREQ=DAILY\r\n",
       "DESCRIPTION:;COUNT=99999999999\r\nRRULE:FREQ=DAILY\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string lines = "DTSTART:20200101T090000Z\r\n";
    const std::string text = "BEGIN:VCALENDAR\r\n" + event(lines + c.rule) + "END:VCALENDAR\r\n";
    EXPECT_EQ(events_near(text, window_start, window_end).text,
              "BEGIN:VCALENDAR\r\n" + event(lines + c.kept_as) + "END:VCALENDAR\r\n");
  }
}

}  // namespace calsnap_prefilter_test
