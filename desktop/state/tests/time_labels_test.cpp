// The time texts: the countdown against the pages' shared cases, elapsed times, clock
// times in both styles, day labels in local dates, and the hour cycle of locale patterns.
#include "orvane/desktop_state/time_labels.hpp"

#include <gtest/gtest.h>

#include "orvane/base/i18n.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_state::commands {
namespace {

namespace timefmt = base::timefmt;

timefmt::Clock::time_point local(const char* minute) {
  auto dt = timefmt::parse_local_minute(minute);
  EXPECT_TRUE(dt) << minute;
  return timefmt::to_time_point(*dt);
}

TEST(TimeLabels, CountdownPassesThePagesSharedCases) {
  const auto text = test_support::read_text(PELLUM_DURATION_CASES);
  const auto cases = nlohmann::json::parse(text);
  ASSERT_TRUE(cases.is_array());
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases)
    EXPECT_EQ(format_time_left(c["seconds"].get<std::int64_t>(), c["ongoing"].get<bool>(), c["compact"].get<bool>()),
              c["expected"].get<std::string>())
        << c.dump();
}

TEST(TimeLabels, ElapsedTimes) {
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "0:00"},     {59, "0:59"},      {60, "1:00"},
                                                         {3599, "59:59"}, {3600, "1:00:00"}, {36061, "10:01:01"}};
  for (const auto& [seconds, expected] : cases) EXPECT_EQ(format_duration(seconds), expected) << seconds;
}

TEST(TimeLabels, ClockTimesInBothStyles) {
  struct Case {
    int hour, minute;
    HourCycle cycle;
    const char* expected;
  };
  const Case cases[] = {
      {0, 30, HourCycle::h12, "12:30 AM"}, {12, 0, HourCycle::h12, "12:00 PM"}, {11, 59, HourCycle::h12, "11:59 AM"},
      {23, 5, HourCycle::h12, "11:05 PM"}, {9, 5, HourCycle::h23, "09:05"},     {0, 30, HourCycle::h23, "00:30"},
  };
  for (const auto& c : cases) {
    timefmt::DateTime dt;
    dt.hour = c.hour;
    dt.minute = c.minute;
    EXPECT_EQ(format_clock_time(dt, c.cycle), c.expected) << c.hour << ":" << c.minute;
  }
}

TEST(TimeLabels, DayLabelsFollowLocalDates) {
  // One hour east of UTC: 23:30 UTC on the 3rd is already the 4th here.
  const test_support::ScopedTz tz("XXX-1");
  const auto now = local("2026-03-04 00:15");
  const std::pair<const char*, const char*> cases[] = {
      {"2026-03-04 23:50", "Today 23:50"},  {"2026-03-05 00:00", "Tomorrow 00:00"}, {"2026-03-10 08:00", "Tue 08:00"},
      {"2026-03-11 08:00", "Mar 11 08:00"}, {"2026-03-03 23:59", "Mar 3 23:59"},    {"2027-01-06 07:00", "Jan 6 07:00"},
  };
  for (const auto& [event, expected] : cases)
    EXPECT_EQ(format_event_day(local(event), now, HourCycle::h23), expected) << event;
  EXPECT_EQ(format_clock_time(timefmt::to_time_point(*timefmt::parse_rfc3339("2026-03-03T23:30:00Z")), HourCycle::h23),
            "00:30");
}

// The interface's language for one test, with the pages' catalogs the program reads.
struct InLanguage {
  explicit InLanguage(base::i18n::UiLocale locale) {
    base::i18n::use_page_catalogs(test_support::read_text(PELLUM_SOURCE_DIR "/desktop/ui/locales/pt-BR.js"),
                                  test_support::read_text(PELLUM_SOURCE_DIR "/desktop/ui/locales/zh-CN.js"));
    base::i18n::set_locale(locale);
  }
  ~InLanguage() { base::i18n::set_locale(base::i18n::UiLocale::En); }
};

// In Portuguese and Chinese every countdown of the shared cases, the 12-hour clock and
// the day labels read in that language; the 24-hour clock is the same digits.
TEST(TimeLabels, InAnotherLanguageTheTrayTimesReadInIt) {
  const auto cases = nlohmann::json::parse(test_support::read_text(PELLUM_DURATION_CASES));
  const test_support::ScopedTz tz("XXX-1");
  const auto now = local("2026-03-04 00:15");
  struct Language {
    base::i18n::UiLocale locale;
    const char* morning;  // 9:05 on a 12-hour clock
    const char* today;
  };
  for (const Language& language : {Language{base::i18n::UiLocale::PtBr, "9:05 da manhã", "Hoje 23:50"},
                                   Language{base::i18n::UiLocale::ZhCn, "上午9:05", "今天 23:50"}}) {
    const InLanguage in(language.locale);
    SCOPED_TRACE(static_cast<int>(language.locale));
    for (const auto& c : cases) {
      const std::string shown =
          format_time_left(c["seconds"].get<std::int64_t>(), c["ongoing"].get<bool>(), c["compact"].get<bool>());
      EXPECT_NE(shown, c["expected"].get<std::string>()) << c.dump();
      EXPECT_FALSE(shown.empty()) << c.dump();
    }
    timefmt::DateTime morning;
    morning.year = 2026;
    morning.month = 3;
    morning.day = 4;
    morning.hour = 9;
    morning.minute = 5;
    EXPECT_EQ(format_clock_time(morning, HourCycle::h12), language.morning);
    EXPECT_EQ(format_clock_time(morning, HourCycle::h23), "09:05");
    EXPECT_EQ(format_event_day(local("2026-03-04 23:50"), now, HourCycle::h23), language.today);
    for (const char* event : {"2026-03-10 08:00", "2026-03-11 08:00"}) {
      const std::string day = format_event_day(local(event), now, HourCycle::h23);
      EXPECT_TRUE(day.ends_with(" 08:00")) << day;
      EXPECT_FALSE(day.starts_with("Tue") || day.starts_with("Mar")) << day;
    }
  }
}

TEST(TimeLabels, HourCycleOfPatterns) {
  const std::pair<const char*, HourCycle> cases[] = {
      {"HH:mm", HourCycle::h23},    {"h:mm a", HourCycle::h12}, {"H 'a' mm", HourCycle::h23}, {"h B", HourCycle::h12},
      {"''h:mm a", HourCycle::h12}, {"", HourCycle::h12},       {"HH'h'mm", HourCycle::h23},
  };
  for (const auto& [pattern, cycle] : cases) EXPECT_EQ(hour_cycle_of_pattern(pattern), cycle) << pattern;
}

TEST(TimeLabels, LocalesGiveTheirClockThroughIcu) {
  const std::pair<const char*, HourCycle> cases[] = {{"en_US.UTF-8", HourCycle::h12},
                                                     {"de_DE.UTF-8", HourCycle::h23},
                                                     {"en_GB", HourCycle::h23},
                                                     {"C", HourCycle::h12}};
  for (const auto& [locale, cycle] : cases)
    EXPECT_EQ(hour_cycle_of_pattern(skeleton_j_pattern(locale)), cycle) << locale;
}

TEST(TimeLabels, TheTimeLocaleFollowsPosixPrecedence) {
  const test_support::ScopedEnv all("LC_ALL", std::nullopt);
  const test_support::ScopedEnv time("LC_TIME", "de_DE.UTF-8");
  const test_support::ScopedEnv lang("LANG", "en_US.UTF-8");
  EXPECT_EQ(time_locale_from_environment(), "de_DE.UTF-8");
  EXPECT_EQ(hour_cycle_name(locale_hour_cycle()), "h23");
  {
    const test_support::ScopedEnv over("LC_ALL", "en_US.UTF-8");
    EXPECT_EQ(hour_cycle_name(locale_hour_cycle()), "h12");
  }
  const test_support::ScopedEnv no_time("LC_TIME", "");
  EXPECT_EQ(time_locale_from_environment(), "en_US.UTF-8");
}

}  // namespace
}  // namespace orvane::desktop_state::commands
