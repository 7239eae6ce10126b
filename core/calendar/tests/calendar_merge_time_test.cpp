// Local wall-clock event times under a zone with daylight saving: this program sets
// the process's time zone, so it runs apart from the other calendar tests.
#include <gtest/gtest.h>

#include "orvane/calendar/calendar_merge.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::calendar::calendar_merge {
namespace merge_time_test {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::year;

class CalendarMergeLocal : public ::testing::Test {
 protected:
  orvane::test_support::ScopedTz tz_{"Europe/Berlin"};
};

TEST_F(CalendarMergeLocal, LocalFormNamesTheMinuteOfTheZone) {
  const std::pair<std::string, std::optional<Instant>> cases[] = {
      {"2025-03-04 09:00", Instant{sys_days{year{2025} / 3 / 4} + 8h}},
      {" 2025-07-01 09:30 ", Instant{sys_days{year{2025} / 7 / 1} + 7h + 30min}},
      // The clock skipped 02:00-02:59 on 30 March: no such time.
      {"2025-03-30 02:30", std::nullopt},
      {"2025-03-30 03:00", Instant{sys_days{year{2025} / 3 / 30} + 1h}},
      // 02:30 came twice on 26 October: the earlier, still in summer time.
      {"2025-10-26 02:30", Instant{sys_days{year{2025} / 10 / 26} + 30min}},
      {"2025-10-26 03:00", Instant{sys_days{year{2025} / 10 / 26} + 2h}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(event_instant(text), want) << text;

  EXPECT_EQ(event_instant("2025-03-04 09:00"), event_instant("2025-03-04T09:00:45+01:00"));
}

CalendarEvent copy_of(std::string source, std::string start) {
  CalendarEvent e;
  e.source = std::move(source);
  e.start = std::move(start);
  e.uid = "u1";
  e.title = "Planning";
  return e;
}

TEST_F(CalendarMergeLocal, HelperAndGoogleTimesOfOneMinuteMerge) {
  const auto google = copy_of("google", "2025-03-04T08:00:00Z");
  EXPECT_TRUE(same_meeting(google, copy_of("macos", "2025-03-04 09:00")));
  EXPECT_FALSE(same_meeting(google, copy_of("macos", "2025-03-04 08:00")));

  // A skipped local time never merges, even with the same identifier on both sides.
  const auto skipped = copy_of("macos", "2025-03-30 02:30");
  EXPECT_FALSE(same_meeting(copy_of("google", "2025-03-30T00:30:00Z"), skipped));
  EXPECT_FALSE(same_meeting(copy_of("google", "2025-03-30T01:30:00Z"), skipped));
  std::vector<SourceEvents> lists;
  lists.emplace_back("google", std::vector{copy_of("google", "2025-03-30T00:30:00Z")});
  lists.emplace_back("macos", std::vector{skipped});
  EXPECT_EQ(merge_sources(std::move(lists)).size(), 2u);
}

}  // namespace merge_time_test
}  // namespace orvane::calendar::calendar_merge
