#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono;
using orvane::base::timefmt::Clock;
using orvane::test_support::ScopedTz;

// 2025-03-04T09:15:27Z
constexpr auto march_4 = Clock::time_point(seconds(1741079727));

struct Case {
  const char* tz;
  Clock::time_point at;
  const char* expected;
};

TEST(Rfc3339Local, WritesOffsetAndShortestFraction) {
  const Case cases[] = {
      {"UTC0", march_4, "2025-03-04T09:15:27+00:00"},
      {"UTC0", march_4 + milliseconds(118), "2025-03-04T09:15:27.118+00:00"},
      {"UTC0", march_4 + microseconds(118203), "2025-03-04T09:15:27.118203+00:00"},
      {"UTC0", march_4 + microseconds(100), "2025-03-04T09:15:27.000100+00:00"},
      {"UTC0", march_4 + nanoseconds(1), "2025-03-04T09:15:27.000000001+00:00"},
      {"CET-1", march_4 + microseconds(118203), "2025-03-04T10:15:27.118203+01:00"},
      {"<-0330>3:30", march_4, "2025-03-04T05:45:27-03:30"},
      {"<+0545>-5:45", march_4, "2025-03-04T15:00:27+05:45"},
      // Summer time comes from the instant's own offset, not the zone's standard one.
      {"EST5EDT,M3.2.0,M11.1.0", Clock::time_point(seconds(1751371200)), "2025-07-01T08:00:00-04:00"},
      // A local-mean-time offset (+00:19:32) rounds to +00:20 and the wall time follows,
      // so the text still names the same instant.
      {"LMT-0:19:32", march_4, "2025-03-04T09:35:27+00:20"},
      // Before the epoch the fraction still counts up from the whole second below.
      {"UTC0", Clock::time_point(milliseconds(-1500)), "1969-12-31T23:59:58.500+00:00"},
  };
  for (const Case& c : cases) {
    ScopedTz tz(c.tz);
    EXPECT_EQ(orvane::base::timefmt::rfc3339_local(c.at), c.expected) << c.tz;
  }
}

TEST(LocalStamp, IsLocalDateAndTimeWithoutSeparatorsOrFraction) {
  ScopedTz tz("CET-1");
  EXPECT_EQ(orvane::base::timefmt::format_stamp(orvane::base::timefmt::to_local(march_4 + milliseconds(999))),
            "20250304-101527");
}

struct ParseCase {
  const char* text;
  const char* failure;  // nullptr: reads
};

TEST(ParseRfc3339, AcceptedFormsAndFailureTexts) {
  const ParseCase cases[] = {
      {"2025-03-04T09:15:27+01:00", nullptr},
      {"2025-03-04t09:15:27Z", nullptr},
      {"2025-03-04 09:15:27z", nullptr},
      {"2025-03-04T09:15:27.1234567891-03:30", nullptr},
      {"2024-02-29T00:00:00Z", nullptr},
      {"2016-12-31T23:59:60Z", nullptr},
      {"2025-03-04T09:15:27", "premature end of input"},
      {"2025-03-04", "premature end of input"},
      {"", "premature end of input"},
      {"2025-03-04T09:15:27.Z", "input contains invalid characters"},
      {"2025-03-04T09:15:27.", "premature end of input"},
      {"2025-03-04X09:15:27Z", "input contains invalid characters"},
      {"2025-3-04T09:15:27Z", "input contains invalid characters"},
      {"2025-03-04T09:15:27+0100", "input contains invalid characters"},
      {"2025-03-04T09:15:27Z ", "trailing input"},
      {"2025-03-04T09:15:27+01:00[Europe/Paris]", "trailing input"},
      {"2025-13-04T09:15:27Z", "input is out of range"},
      {"2025-02-29T09:15:27Z", "input is out of range"},
      {"2025-04-31T09:15:27Z", "input is out of range"},
      {"2025-03-04T24:00:00Z", "input is out of range"},
      {"2025-03-04T09:60:00Z", "input is out of range"},
      {"2025-03-04T09:15:27+01:60", "input is out of range"},
  };
  for (const ParseCase& c : cases) {
    auto dt = orvane::base::timefmt::parse_rfc3339(c.text);
    if (c.failure == nullptr)
      EXPECT_TRUE(dt) << c.text << ": " << (dt ? "" : dt.error().text());
    else
      EXPECT_EQ(dt ? std::string("read") : dt.error().text(), c.failure) << c.text;
  }
}

TEST(ParseRfc3339, FieldsAndInstant) {
  auto dt = orvane::base::timefmt::parse_rfc3339("2025-03-04T10:15:27.1180000009+01:00");
  ASSERT_TRUE(dt);
  EXPECT_EQ(*dt, (orvane::base::timefmt::DateTime{2025, 3, 4, 10, 15, 27, 118'000'000, 3600}));
  EXPECT_EQ(orvane::base::timefmt::to_time_point(*dt), march_4 + milliseconds(118));

  // A leap second is the first instant of the next minute.
  auto leap = orvane::base::timefmt::parse_rfc3339("2016-12-31T23:59:60Z");
  ASSERT_TRUE(leap);
  EXPECT_EQ(orvane::base::timefmt::to_time_point(*leap), Clock::time_point(seconds(1483228800)));
}

TEST(ParseRfc3339, ToLocalKeepsTheInstantAndRoundTrips) {
  ScopedTz tz("<-0330>3:30");
  auto utc = orvane::base::timefmt::parse_rfc3339("2025-03-04T09:15:27.118203Z");
  ASSERT_TRUE(utc);
  const auto local = orvane::base::timefmt::to_local(*utc);
  EXPECT_EQ(orvane::base::timefmt::format_rfc3339(local), "2025-03-04T05:45:27.118203-03:30");
  auto again = orvane::base::timefmt::parse_rfc3339(orvane::base::timefmt::format_rfc3339(local));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, local);
}

// The forms people write by hand keep their zone; a zone no rule places is said, never
// read as another.
TEST(ReadWrittenTime, ZonesAsPeopleWriteThem) {
  using orvane::base::timefmt::WrittenTime;
  using Zone = WrittenTime::Zone;
  struct WrittenCase {
    const char* text;
    std::optional<Zone> zone;  // none: not a date and time at all
    const char* rfc3339;       // placed: the instant with its offset
    const char* unplaced;
  };
  const WrittenCase cases[] = {
      {"2026-09-25T10:00:00+05:30", Zone::placed, "2026-09-25T10:00:00+05:30", ""},
      {"2026-09-25 10:00:00 +05:30", Zone::placed, "2026-09-25T10:00:00+05:30", ""},
      {"2026-09-25 10:00 +0530", Zone::placed, "2026-09-25T10:00:00+05:30", ""},
      {"2026-09-25 10:00-03", Zone::placed, "2026-09-25T10:00:00-03:00", ""},
      {"2026-09-25t10:00:00.25z", Zone::placed, "2026-09-25T10:00:00.250+00:00", ""},
      {"2026-09-25 10:00 UTC", Zone::placed, "2026-09-25T10:00:00+00:00", ""},
      {"2026-09-25 10:00 GMT+2", Zone::placed, "2026-09-25T10:00:00+02:00", ""},
      {"2026-09-25 10:00 utc-03:30", Zone::placed, "2026-09-25T10:00:00-03:30", ""},
      {"2026-09-25 10:00:00 PDT", Zone::placed, "2026-09-25T10:00:00-07:00", ""},
      {"2026-01-05 9:30 (EST)", Zone::placed, "2026-01-05T09:30:00-05:00", ""},
      {"2026-01-05 09:30 akst", Zone::placed, "2026-01-05T09:30:00-09:00", ""},
      {"2026-01-05 09:30 HST", Zone::placed, "2026-01-05T09:30:00-10:00", ""},
      {"2026-09-25 10:00", Zone::none, nullptr, ""},
      {"2026-09-25T10:00:00 ", Zone::none, nullptr, ""},
      {"2026-09-25 10:00 CEST", Zone::unplaced, nullptr, "CEST"},
      {"2026-09-25 10:00 IST", Zone::unplaced, nullptr, "IST"},
      {"2026-09-25 10:00 +530", Zone::unplaced, nullptr, "+530"},
      {"2026-09-25 10:00 +25:00", Zone::unplaced, nullptr, "+25:00"},
      // The zone database's names, daylight saving as in force at that wall time.
      {"2026-09-25 10:00 Europe/Paris", Zone::placed, "2026-09-25T10:00:00+02:00", ""},
      {"2026-01-05 10:00 Europe/Berlin", Zone::placed, "2026-01-05T10:00:00+01:00", ""},
      {"2026-09-25 10:00 Asia/Kolkata", Zone::placed, "2026-09-25T10:00:00+05:30", ""},
      {"2026-09-25 10:00 Mars/Olympus", Zone::unplaced, nullptr, "Mars/Olympus"},
      // The mail header's form, with and without its comment, and other common forms.
      {"Mon, 28 Sep 2026 09:30:00 -0700", Zone::placed, "2026-09-28T09:30:00-07:00", ""},
      {"Mon, 28 Sep 2026 09:30:00 -0700 (PDT)", Zone::placed, "2026-09-28T09:30:00-07:00", ""},
      {"Mon, 28 Sep 2026 09:30:00 UT", Zone::placed, "2026-09-28T09:30:00+00:00", ""},
      {"Mon, 28 Sep 2026 09:30:00 ut", Zone::placed, "2026-09-28T09:30:00+00:00", ""},
      {"2026-09-25 10:00 UTX", Zone::unplaced, nullptr, "UTX"},
      {"21 September 2026 09:30 -0400", Zone::placed, "2026-09-21T09:30:00-04:00", ""},
      {"Sept 21, 2026 9:30 pm EDT", Zone::placed, "2026-09-21T21:30:00-04:00", ""},
      {"September 21, 2026 at 12:15 a.m. UTC", Zone::placed, "2026-09-21T00:15:00+00:00", ""},
      {"28/09/2026 09:30", Zone::none, nullptr, ""},
      {"09/28/2026 09:30 Z", Zone::placed, "2026-09-28T09:30:00+00:00", ""},
      {"28.09.2026 09:30 +02:00", Zone::placed, "2026-09-28T09:30:00+02:00", ""},
      {"2026-09-25\t10:00\t+05:30", Zone::placed, "2026-09-25T10:00:00+05:30", ""},
      {"2026-09-25 24:00 Z", Zone::placed, "2026-09-26T00:00:00+00:00", ""},
      {"2026-12-31 24:00 UTC", Zone::placed, "2027-01-01T00:00:00+00:00", ""},
      {"2026-09-25", std::nullopt, nullptr, ""},
      {"2026-02-30 10:00 UTC", std::nullopt, nullptr, ""},
      {"2026-09-25 24:30 UTC", std::nullopt, nullptr, ""},
      // Read whole or not at all: a day whose order is not known, words after the zone,
      // an hour a clock of twelve does not show.
      {"03/04/2026 09:30", std::nullopt, nullptr, ""},
      {"2026-09-25 10:00 UTC and later", std::nullopt, nullptr, ""},
      {"2026-09-25 10:00x", std::nullopt, nullptr, ""},
      {"2026-09-25 13:00 pm", std::nullopt, nullptr, ""},
      {"31 Sep 2026 10:00", std::nullopt, nullptr, ""},
      {"2026-09-25 10 UTC", std::nullopt, nullptr, ""},
      {"soon", std::nullopt, nullptr, ""},
  };
  for (const WrittenCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = orvane::base::timefmt::read_written_time(c.text);
    ASSERT_EQ(read.has_value(), c.zone.has_value());
    if (!read) continue;
    EXPECT_EQ(read->zone, *c.zone);
    if (c.rfc3339) {
      EXPECT_EQ(orvane::base::timefmt::format_rfc3339(read->time), c.rfc3339);
    }
    EXPECT_EQ(read->unplaced, c.unplaced);
  }
}

// A weekday written before the date that names another day is reported, never read as
// the date: the numbers are kept.
TEST(ReadWrittenTime, AWeekdayThatContradictsTheDateIsNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {"Mon, 28 Sep 2026 09:30:00 -0700", ""},
      {"Tue, 28 Sep 2026 09:30:00 -0700", "Tue"},
      {"Sunday 27 September 2026 10:00", ""},
      {"friday, 27 September 2026 10:00", "friday"},
      {"Sat, 09/28/2026 09:30", "Sat"},
      {"2026-09-28 09:30", ""},
  };
  for (const auto& [text, weekday] : cases) {
    const auto read = orvane::base::timefmt::read_written_time(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->contradicted_weekday, weekday) << text;
    EXPECT_EQ(read->time.day, std::string_view(text).find("27") != std::string_view::npos ? 27 : 28) << text;
  }
}

TEST(ToLocal, YearsBeyondTheClockKeepTheirDate) {
  // A note may be dated 3023 by a typo; it must not wrap around to a past date.
  ScopedTz tz("<+02>-2");
  for (const char* text : {"3023-05-06T07:08:09Z", "2300-01-01T00:00:00Z", "1600-02-29T12:00:00.5Z"}) {
    auto utc = orvane::base::timefmt::parse_rfc3339(text);
    ASSERT_TRUE(utc) << text;
    const auto local = orvane::base::timefmt::to_local(*utc);
    EXPECT_EQ(local.year, utc->year) << text;
    EXPECT_EQ(local.hour, (utc->hour + 2) % 24) << text;
    EXPECT_EQ(local.nanosecond, utc->nanosecond) << text;
  }
  using orvane::base::timefmt::Clock;
using orvane::test_support::ScopedTz;
  EXPECT_EQ(orvane::base::timefmt::to_time_point(*orvane::base::timefmt::parse_rfc3339("3023-05-06T07:08:09Z")),
            Clock::time_point::max());
  EXPECT_EQ(orvane::base::timefmt::to_time_point(*orvane::base::timefmt::parse_rfc3339("1600-01-01T00:00:00Z")),
            Clock::time_point::min());
}

// Unit durations: runs before "h", "m" or "s" add up, others count for nothing, and
// the sum saturates at the caller's ceiling, so a huge one never wraps to a short one.
TEST(ReadUnitDuration, RunsUnitsAndCeiling) {
  using orvane::base::timefmt::read_unit_duration;
  constexpr std::uint64_t u64 = UINT64_MAX;
  constexpr std::uint64_t i64 = INT64_MAX;
  struct UnitCase {
    std::string_view text;
    std::uint64_t ceiling;
    std::optional<std::uint64_t> secs;
  };
  const UnitCase cases[] = {
      {"90s", u64, 90},
      {"1h 30m", u64, 5400},
      {"1h30m15s", u64, 5415},
      {"2d 5m", u64, 300},  // "d" is no unit
      {"45", u64, std::nullopt},  // a run at the end has no unit
      {"0s", u64, std::nullopt},
      {"", u64, std::nullopt},
      {"99999999999999999999s 5s", u64, 5},  // a run past 64 bits counts for nothing
      {"18446744073709551615s 5s", u64, u64},
      {"9223372036854775808s 5s", i64, 5},
      {"9223372036854775807h", i64, i64},
      {"5124095576030431h", u64, 5124095576030431ull * 3600},
      {"5124095576030432h", u64, u64},
  };
  for (const UnitCase& c : cases) EXPECT_EQ(read_unit_duration(c.text, c.ceiling), c.secs) << c.text;
}

// Clock durations under each form a caller names: the parts allowed, a "+" before a
// part, digit limits, fixed-width later parts, later parts below 60, and a total past
// 64 bits wrapped or held at the largest.
TEST(ReadClockDuration, FormsDecideWhatIsRead) {
  using orvane::base::timefmt::ClockForm;
  using orvane::base::timefmt::read_clock_duration;
  const ClockForm plain{};
  const ClockForm plus{.plus = ClockForm::Plus::every_part};
  const ClockForm saturating{.saturate = true};
  const ClockForm minutes_seconds{.min_parts = 2, .max_parts = 2, .plus = ClockForm::Plus::every_part,
                                  .max_digits = 15, .later_part_width = 2, .later_parts_below_60 = true};
  struct ClockCase {
    const char* name;
    std::string_view text;
    const ClockForm* form;
    std::optional<std::uint64_t> secs;
  };
  const ClockCase cases[] = {
      {"mm:ss", "01:30", &plain, 90},
      {"hh:mm:ss", "1:02:03", &plain, 3723},
      {"a part over 59 by default", "0:75", &plain, 75},
      {"one part", "90", &plain, std::nullopt},
      {"four parts", "1:2:3:4", &plain, std::nullopt},
      {"empty part", "1::03", &plain, std::nullopt},
      {"sign refused", "+1:03", &plain, std::nullopt},
      {"sign allowed", "+1:+03", &plus, 63},
      {"two signs", "++1:03", &plus, std::nullopt},
      {"a part past 64 bits", "18446744073709551616:00", &plain, std::nullopt},
      {"space inside", "1: 03", &plain, std::nullopt},
      {"fixed width", "12:05", &minutes_seconds, 725},
      {"a signed digit fills the width", "12:+5", &minutes_seconds, 725},
      {"too narrow", "12:5", &minutes_seconds, std::nullopt},
      {"sixty", "12:60", &minutes_seconds, std::nullopt},
      {"hours refused", "1:02:03", &minutes_seconds, std::nullopt},
      {"fifteen digits", "999999999999999:00", &minutes_seconds, 59999999999999940},
      {"sixteen digits", "1000000000000000:00", &minutes_seconds, std::nullopt},
      {"a total past 64 bits wraps", "307445734561825861:00:00", &plain, 307445734561825861ull * 3600},
      {"or stops at the largest", "307445734561825861:00:00", &saturating, UINT64_MAX},
      {"the largest itself", "0:18446744073709551615", &saturating, UINT64_MAX},
      {"saturating below the top is exact", "1:02:03", &saturating, 3723},
  };
  for (const ClockCase& c : cases) EXPECT_EQ(read_clock_duration(c.text, *c.form), c.secs) << c.name;
}

// Decimal clocks: a fraction in a part, the part counts and the limit on later parts as
// the form names them; no sign, exponent-free or not, makes a negative or endless time.
TEST(ReadClockSeconds, DecimalPartsUnderTheForm) {
  using orvane::base::timefmt::ClockForm;
  using orvane::base::timefmt::read_clock_seconds;
  const ClockForm plain{};
  const ClockForm stamp{.min_parts = 1, .max_parts = SIZE_MAX, .later_parts_below_60 = true};
  const ClockForm plus{.plus = ClockForm::Plus::every_part};
  struct SecondsCase {
    const char* name;
    std::string_view text;
    const ClockForm* form;
    std::optional<double> secs;
  };
  const SecondsCase cases[] = {
      {"m:ss.f", "1:02.5", &plain, 62.5},
      {"h:mm:ss.f", "1:02:03.5", &stamp, 3723.5},
      {"one part where the form allows it", "90.25", &stamp, 90.25},
      {"one part refused by default", "90.25", &plain, std::nullopt},
      {"a later part of 60 under the limit", "1:60", &stamp, std::nullopt},
      {"just below 60", "1:59.9", &stamp, 119.9},
      {"no limit by default", "0:75.5", &plain, 75.5},
      {"negative", "-1:00", &stamp, std::nullopt},
      {"not a number", "inf:00", &plain, std::nullopt},
      {"a leading point", ".5:00", &plain, std::nullopt},
      {"sign allowed", "+1:+02", &plus, 62},
      {"sign refused", "+1:02", &plain, std::nullopt},
      {"empty part", "1::02", &plain, std::nullopt},
      {"four parts", "1:2:3:4", &plain, std::nullopt},
      {"past a double", "1e308:00:00", &plain, std::nullopt},
  };
  for (const SecondsCase& c : cases) EXPECT_EQ(read_clock_seconds(c.text, *c.form), c.secs) << c.name;
}

// The forms people write in a duration field, read for the dashboard's totals.
TEST(ReadWrittenDuration, ClockOrWordedUnits) {
  using orvane::base::timefmt::read_written_duration;
  struct Case {
    const char* text;
    std::uint64_t seconds;
  };
  for (const Case& c : std::vector<Case>{{"45:30", 2730},
                                         {"1:02:03", 3723},
                                         {"  +5:+07  ", 307},
                                         {"1h 30m", 5400},
                                         {"90s", 90},
                                         {"1m 30s", 90},
                                         {"2 hours", 7200},
                                         {"42 min", 2520},
                                         {"1H30M", 5400},
                                         {"1h30", 3600},
                                         {"1:2:3:4", 0},
                                         {"1.5h", 0},
                                         {"5s 3m", 0},
                                         {"-5m", 0},
                                         {"", 0},
                                         {"99999999999999999999h", 0},
                                         {"18446744073709551615h", UINT64_MAX}})
    EXPECT_EQ(read_written_duration(c.text), c.seconds) << c.text;
}

}  // namespace
