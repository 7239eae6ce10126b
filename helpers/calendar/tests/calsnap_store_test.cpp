// The iCalendar folder as a store: which instances of a recurring event a window gets
// (RRULE with and without COUNT, RDATE, EXDATE, RECURRENCE-ID), times in a zone the
// file defines itself and floating times, and the attendee who is the user.
#include <gtest/gtest.h>

#include <functional>

#include "ics_store.hpp"
#include "query.hpp"
#include "orvane/test_support/env.hpp"

namespace calsnap_store_test {

namespace fs = std::filesystem;
using namespace orvane::calsnap;

// 2026-03-27 00:00 UTC.
constexpr Instant day = 1774569600;
constexpr Instant hour = 3600;

std::string calendar_of(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Pellum tests//EN\r\n" + events + "END:VCALENDAR\r\n";
}

class IcsStore : public ::testing::Test {
 protected:
  std::vector<std::string> shown(const std::string& events, Instant from, Instant to) {
    orvane::test_support::write_text(folder / "c.ics", calendar_of(events));
    IcsCalendarStore store(folder, {"mailto:Me@Example.com"});
    const auto found = store.events_between(from, to);
    std::vector<std::string> lines;
    for (const StoreEvent* e : shown_events(found))
      lines.push_back(local_minute(e->start) + " " + e->title.value_or("-"));
    return lines;
  }

  orvane::test_support::TempDir home;
  fs::path folder = home.path() / "calendars";
  orvane::test_support::ScopedTz tz{"UTC"};
  void SetUp() override { fs::create_directories(folder); }
};

TEST_F(IcsStore, RecurrencesInTheWindow) {
  struct Case {
    const char* name;
    std::string events;
    Instant from, to;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"a daily rule that began years ago walks to the window",
       "BEGIN:VEVENT\r\nUID:d\r\nDTSTART:20100101T090000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=DAILY\r\nSUMMARY:Daily\r\n"
       "END:VEVENT\r\n",
       day,
       day + 48 * hour,
       {"2026-03-27 09:00 Daily", "2026-03-28 09:00 Daily"}},
      {"a rule with a COUNT ends before the window",
       "BEGIN:VEVENT\r\nUID:c\r\nDTSTART:20260320T090000Z\r\nRRULE:FREQ=DAILY;COUNT=7\r\nSUMMARY:Counted\r\nEND:"
       "VEVENT\r\n",
       day - 24 * hour,
       day + 48 * hour,
       {"2026-03-26 09:00 Counted"}},
      {"RDATEs, one a period, and an EXDATE given as a date",
       "BEGIN:VEVENT\r\nUID:r\r\nDTSTART:20260301T100000Z\r\nDTEND:20260301T110000Z\r\n"
       "RDATE:20260327T150000Z,20260328T080000Z\r\nRDATE;VALUE=PERIOD:20260327T200000Z/PT15M\r\n"
       "EXDATE;VALUE=DATE:20260328\r\nSUMMARY:Extra\r\nEND:VEVENT\r\n",
       day,
       day + 48 * hour,
       {"2026-03-27 15:00 Extra", "2026-03-27 20:00 Extra"}},
      {"an instance moved into the window from outside it, another cancelled",
       "BEGIN:VEVENT\r\nUID:m\r\nDTSTART:20260320T090000Z\r\nDTEND:20260320T093000Z\r\nRRULE:FREQ=DAILY;COUNT=20\r\n"
       "SUMMARY:Series\r\nEND:VEVENT\r\n"
       "BEGIN:VEVENT\r\nUID:m\r\nRECURRENCE-ID:20260329T090000Z\r\nDTSTART:20260327T180000Z\r\n"
       "DTEND:20260327T183000Z\r\nSUMMARY:Pulled forward\r\nEND:VEVENT\r\n"
       "BEGIN:VEVENT\r\nUID:m\r\nRECURRENCE-ID:20260328T090000Z\r\nDTSTART:20260328T090000Z\r\n"
       "DTEND:20260328T093000Z\r\nSTATUS:CANCELLED\r\nSUMMARY:Series\r\nEND:VEVENT\r\n",
       day,
       day + 48 * hour,
       {"2026-03-27 09:00 Series", "2026-03-27 18:00 Pulled forward"}},
      {"a zone the file defines under a name of its own",
       "BEGIN:VTIMEZONE\r\nTZID:Custom Plus Two\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
       "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0200\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
       "BEGIN:VEVENT\r\nUID:z\r\nDTSTART;TZID=Custom Plus Two:20260327T120000\r\n"
       "DTEND;TZID=Custom Plus Two:20260327T130000\r\nSUMMARY:Zoned\r\nEND:VEVENT\r\n",
       day,
       day + 24 * hour,
       {"2026-03-27 10:00 Zoned"}},
      {"an event already running when the window opens; one ending at its start is out",
       "BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20260326T230000Z\r\nDTEND:20260327T010000Z\r\nSUMMARY:Running\r\nEND:"
       "VEVENT\r\n"
       "BEGIN:VEVENT\r\nUID:b\r\nDTSTART:20260326T230000Z\r\nDTEND:20260327T000000Z\r\nSUMMARY:Over\r\nEND:VEVENT\r\n",
       day,
       day + hour,
       {"2026-03-26 23:00 Running"}},
      {"an event without DTSTART has no place",
       "BEGIN:VEVENT\r\nUID:n\r\nSUMMARY:Nowhere\r\nEND:VEVENT\r\n",
       day - 1e6,
       day + 1e6,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(c.events, c.from, c.to), c.shown);
  }
}

std::string many(std::size_t count, const std::function<std::string(std::size_t)>& line) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += line(i);
  return text;
}

// "20200101" and on, one day per step.
std::string date_after(std::size_t days) {
  const auto at = static_cast<time_t>(1577836800 + days * 86400);
  struct tm utc {};
  ::gmtime_r(&at, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &utc);
  return text;
}

// "20260327T000000Z" and on, `step` seconds per line, from `from`.
std::string utc_stamp(Instant from, std::size_t i, std::size_t step) {
  const auto at = static_cast<time_t>(from + static_cast<Instant>(i * step));
  struct tm utc {};
  ::gmtime_r(&at, &utc);
  char text[20];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// An event of ticks (left out of the lines shown) given as RDATEs, `step` seconds apart.
std::string rdate_ticks(std::size_t count, Instant from, std::size_t step) {
  return "BEGIN:VEVENT\r\nUID:r\r\nDTSTART:" + utc_stamp(from, 0, step) + "\r\n" +
         many(count, [&](std::size_t i) { return "RDATE:" + utc_stamp(from, i + 1, step) + "\r\n"; }) +
         "SUMMARY:Ticks\r\nURL:https://example.com/board\r\nEND:VEVENT\r\n";
}

// Calendars written to make the reader hang, crawl or fill memory: each gives a
// bounded answer, the sane events beside the hostile one as they are, and a warning
// where something was left out.
TEST_F(IcsStore, HostileCalendarsGiveBoundedAnswers) {
  const std::string sane =
      "BEGIN:VEVENT\r\nUID:s\r\nDTSTART:20260327T080000Z\r\nDTEND:20260327T083000Z\r\nSUMMARY:Sane\r\nEND:VEVENT\r\n";
  const std::string berlin_like =
      "BEGIN:VTIMEZONE\r\nTZID:Like Berlin\r\nBEGIN:STANDARD\r\nDTSTART:16011028T030000\r\n"
      "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
      "BEGIN:DAYLIGHT\r\nDTSTART:16010325T020000\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\n"
      "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
  const auto series = [](const std::string& rules, const std::string& more = "") {
    return "BEGIN:VEVENT\r\nUID:h\r\nDTSTART:20200101T090000Z\r\nDURATION:PT30M\r\n" + rules + more +
           "SUMMARY:Hostile\r\nEND:VEVENT\r\n";
  };
  struct Case {
    const char* name;
    std::string events;
    std::vector<std::string> shown;
    std::string warning;  // a part of one warning; empty: none at all
  };
  const std::vector<Case> cases = {
      {"one unfolded line of 8 MiB",
       "BEGIN:VEVENT\r\nUID:l\r\nDTSTART:20260327T090000Z\r\nSUMMARY:Long\r\nDESCRIPTION:" +
           std::string(8 << 20, 'x') + "\r\nEND:VEVENT\r\n",
       {"2026-03-27 08:00 Sane", "2026-03-27 09:00 Long"},
       ""},
      {"a zone that changes every second since 1601, beside a zone of the usual kind",
       berlin_like +
           "BEGIN:VTIMEZONE\r\nTZID:Evil\r\nBEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nRRULE:FREQ=SECONDLY\r\n"
           "TZOFFSETFROM:+0300\r\nTZOFFSETTO:+0300\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
           "BEGIN:VEVENT\r\nUID:z\r\nDTSTART;TZID=Evil:20260327T150000\r\nSUMMARY:Evil zone\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:b\r\nDTSTART;TZID=Like Berlin:20260327T110000\r\nSUMMARY:Usual zone\r\nEND:VEVENT\r\n",
       {"2026-03-27 08:00 Sane", "2026-03-27 10:00 Usual zone", "2026-03-27 12:00 Evil zone"},
       "time zone \"Evil\": a rule that changes the offset too often is left out"},
      {"100,000 EXDATEs: every day from 2020 but the window's first",
       series("RRULE:FREQ=DAILY\r\n", many(100'000,
                                          [](std::size_t i) {
                                            return i == 2277 ? std::string() : "EXDATE:" + date_after(i) + "T090000Z\r\n";
                                          })),
       {"2026-03-27 08:00 Sane", "2026-03-27 09:00 Hostile"},
       ""},
      {"2,000 RRULEs on one event: the first ones are read",
       series(many(2000, [](std::size_t i) { return "RRULE:FREQ=DAILY;INTERVAL=" + std::to_string(i + 1) + "\r\n"; })),
       {"2026-03-27 08:00 Sane", "2026-03-27 09:00 Hostile"},
       "an event with more than 16 rules; the later rules are left out"},
      {"a rule of seconds that never meets its days",
       series("RRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=31\r\n"),
       {"2026-03-27 08:00 Sane"},
       "c.ics line 10: a rule whose dates cannot be found in bounded time is left out"},
      {"a daily rule on 30 February, with a COUNT",
       series("RRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30,-30;COUNT=3\r\n"),
       {"2026-03-27 08:00 Sane"},
       "a rule whose dates cannot be found in bounded time is left out"},
      {"an hourly rule counted from 1900 walks no further than its cap",
       "BEGIN:VEVENT\r\nUID:c\r\nDTSTART:19000101T090000Z\r\nRRULE:FREQ=HOURLY;COUNT=100000000\r\n"
       "SUMMARY:Counted\r\nEND:VEVENT\r\n",
       {"2026-03-27 08:00 Sane"},
       "an event's rules repeat too often to expand; its later instances are left out"},
      {"100,000 RDATEs every 10 seconds from the day before: the window's are read",
       rdate_ticks(100'000, day - 24 * hour, 10),
       {"2026-03-27 08:00 Sane"},
       ""},
      // libical keeps 500 values of one line: the rest must not vanish unsaid.
      {"one RDATE line of 600 dates in the window: all are read",
       "BEGIN:VEVENT\r\nUID:r\r\nDTSTART:" + utc_stamp(day, 0, 60) + "\r\nRDATE:" +
           many(600, [&](std::size_t i) { return (i == 0 ? "" : ",") + utc_stamp(day, i + 1, 60); }) +
           "\r\nSUMMARY:Ticks\r\nEND:VEVENT\r\n",
       {"2026-03-27 08:00 Sane"},
       ""},
      {"12,000 RDATEs in the window keep their first instances",
       rdate_ticks(12'000, day, 5),
       {"2026-03-27 08:00 Sane"},
       "an event repeats more than 10000 times in the window; later instances are left out"},
      {"an hourly rule with 100,000 EXDATEs, every hour from 2020 but the window's last",
       series("RRULE:FREQ=HOURLY\r\n", many(100'000,
                                           [](std::size_t i) {
                                             return i == 54'662 ? std::string()
                                                                : "EXDATE:" + utc_stamp(1577869200, i, 3600) + "\r\n";
                                           })),
       {"2026-03-27 08:00 Sane", "2026-03-27 23:00 Hostile"},
       ""},
      {"a rule of seconds over the whole window keeps its first instances",
       "BEGIN:VEVENT\r\nUID:e\r\nDTSTART:20260327T100000Z\r\nRRULE:FREQ=SECONDLY\r\nSUMMARY:Ticks\r\nEND:VEVENT\r\n",
       {"2026-03-27 08:00 Sane"},
       "an event repeats more than 10000 times in the window; later instances are left out"},

      // libical holds a COUNT in an int: a larger one must not drop the rule or end it early.
      {"a rule of seconds over the whole window, counted to 999999999999",
       "BEGIN:VEVENT\r\nUID:e\r\nDTSTART:20260327T100000Z\r\nRRULE:FREQ=SECONDLY;COUNT=999999999999\r\n"
       "SUMMARY:Ticks\r\nEND:VEVENT\r\n",
       {"2026-03-27 08:00 Sane"},
       "an event repeats more than 10000 times in the window; later instances are left out"},
      {"a daily rule counted to 2^32 + 1, which would wrap to one",
       series("RRULE:FREQ=DAILY;COUNT=4294967297\r\n"),
       {"2026-03-27 08:00 Sane", "2026-03-27 09:00 Hostile"},
       ""},
      {"an hourly rule from 1900 counted past an int walks no further than its cap",
       "BEGIN:VEVENT\r\nUID:c\r\nDTSTART:19000101T090000Z\r\nRRULE:FREQ=HOURLY;COUNT=99999999999999999999\r\n"
       "SUMMARY:Counted\r\nEND:VEVENT\r\n",
       {"2026-03-27 08:00 Sane"},
       "an event's rules repeat too often to expand; its later instances are left out"},
      {"a rule libical cannot read",
       series("RRULE:FREQ=SOMETIMES\r\n"),
       {"2026-03-27 08:00 Sane"},
       "c.ics line 10: a rule that cannot be read is left out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvane::test_support::write_text(folder / "c.ics", calendar_of(sane + c.events));
    IcsCalendarStore store(folder, {});
    // The helper answers within its budget, as the program sets it: 100,000 dates read
    // at a cost per instance instead of per event run out of it and leave instances out.
    if (std::string_view(c.name).starts_with("100,000 RDATEs"))
      store.set_deadline(ReadBudget::Clock::now() + answer_within);
    const auto found = store.events_between(day, day + 24 * hour);
    std::vector<std::string> lines;
    for (const StoreEvent* e : shown_events(found))
      if (e->title != "Ticks") lines.push_back(local_minute(e->start) + " " + e->title.value_or("-"));
    EXPECT_EQ(lines, c.shown);
    if (c.warning.empty()) {
      EXPECT_EQ(store.warnings(), std::vector<std::string>{});
    } else {
      ASSERT_EQ(store.warnings().size(), 1u) << ::testing::PrintToString(store.warnings());
      EXPECT_NE(store.warnings()[0].find(c.warning), std::string::npos) << store.warnings()[0];
    }
    if (std::string_view(c.name).starts_with("a rule of seconds over") ||
        std::string_view(c.name).starts_with("12,000 RDATEs")) {
      EXPECT_EQ(found.size(), max_instances_per_event + 1);
    }
    if (std::string_view(c.name).starts_with("one RDATE line")) {
      EXPECT_EQ(found.size(), 600u + 1 + 1);
    }
    if (std::string_view(c.name).starts_with("100,000 RDATEs")) {
      ASSERT_EQ(found.size(), 8640u + 1);
      EXPECT_EQ(found.at(1).url, "https://example.com/board");
    }
    if (std::string_view(c.name).starts_with("one unfolded line")) {
      EXPECT_EQ(found.at(1).notes->size(), std::size_t{8} << 20);  // read whole
    }
  }
}

TEST_F(IcsStore, FloatingTimesAreTheLocalClock) {
  orvane::test_support::ScopedTz berlin("Europe/Berlin");
  EXPECT_EQ(shown("BEGIN:VEVENT\r\nUID:f\r\nDTSTART:20260327T090000\r\nSUMMARY:Floating\r\n"
                  "RRULE:FREQ=DAILY;COUNT=3\r\nEND:VEVENT\r\n",
                  day, day + 72 * hour),
            (std::vector<std::string>{"2026-03-27 09:00 Floating", "2026-03-28 09:00 Floating",
                                      "2026-03-29 09:00 Floating"}));
}

TEST_F(IcsStore, TheUserIsAnAttendeeByAddress) {
  orvane::test_support::write_text(folder / "c.ics",
                              calendar_of("BEGIN:VEVENT\r\nUID:u\r\nDTSTART:20260327T090000Z\r\nSUMMARY:Roster\r\n"
                                          "ATTENDEE;CN=Me;PARTSTAT=ACCEPTED:MAILTO:me@example.com\r\n"
                                          "ATTENDEE;CN=Namesake;PARTSTAT=DECLINED:mailto:me@example.org\r\n"
                                          "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:ana@example.com\r\nEND:VEVENT\r\n"));
  IcsCalendarStore store(folder, {" me@EXAMPLE.com "});
  const auto events = store.events_between(day, day + 24 * hour);
  ASSERT_EQ(events.size(), 1u);
  const auto& a = events[0].attendees;
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].name, "Me");
  EXPECT_TRUE(a[0].is_current_user);
  EXPECT_FALSE(a[0].declined);
  EXPECT_FALSE(a[1].is_current_user);
  EXPECT_TRUE(a[1].declined);
  EXPECT_EQ(a[2].name, std::nullopt);
  // Nobody is the user when no address is set.
  IcsCalendarStore nobody(folder, {});
  EXPECT_FALSE(nobody.events_between(day, day + 24 * hour)[0].attendees[0].is_current_user);
}

}  // namespace calsnap_store_test
