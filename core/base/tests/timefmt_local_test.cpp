// Local wall-clock minutes read back as instants, around Berlin's daylight-saving
// changes. The time zone is the process's, so these run in a program of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::base::timefmt {
namespace timefmt_local_test {

std::optional<std::int64_t> instant(const char* text) {
  const auto dt = parse_local_minute(text);
  if (!dt) return std::nullopt;
  return unix_seconds(*dt);
}

TEST(LocalMinute, BerlinWinterSummerSkippedAndRepeated) {
  test_support::ScopedTz tz{"Europe/Berlin"};
  struct Case {
    const char* text;
    std::optional<std::int64_t> unix;  // from the RFC 3339 text it must equal
    int offset;
  };
  const auto at = [](const char* rfc) { return unix_seconds(*parse_rfc3339(rfc)); };
  const Case cases[] = {
      {"2025-01-15 09:30", at("2025-01-15T09:30:00+01:00"), 3600},
      {"2025-07-15 09:30", at("2025-07-15T09:30:00+02:00"), 7200},
      // 31 March 2024: 02:00 jumps to 03:00.
      {"2024-03-31 01:59", at("2024-03-31T01:59:00+01:00"), 3600},
      {"2024-03-31 02:00", std::nullopt, 0},
      {"2024-03-31 02:30", std::nullopt, 0},
      {"2024-03-31 03:00", at("2024-03-31T03:00:00+02:00"), 7200},
      // 27 October 2024: 03:00 goes back to 02:00, so 02:xx happens twice.
      {"2024-10-27 02:30", at("2024-10-27T02:30:00+02:00"), 7200},
      {"2024-10-27 03:00", at("2024-10-27T03:00:00+01:00"), 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto dt = parse_local_minute(c.text);
    ASSERT_EQ(dt.has_value(), c.unix.has_value());
    if (!dt) continue;
    EXPECT_EQ(unix_seconds(*dt), *c.unix);
    EXPECT_EQ(dt->offset_seconds, c.offset);
    EXPECT_EQ(dt->second, 0);
  }
}

TEST(LocalMinute, OnlyTheExactShapeAndRealDatesRead) {
  test_support::ScopedTz tz{"Europe/Berlin"};
  for (const char* text : {"", "2025-01-15", "2025-01-15 9:30", "2025-01-15T09:30", "2025-01-15 09:30:00",
                           "2025-01-15 09:30 ", "2025-13-01 09:00", "2025-02-29 09:00", "2025-01-00 09:00",
                           "2025-01-15 24:00", "2025-01-15 09:60", "2025-0a-15 09:30", "+025-01-15 09:30"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(instant(text));
  }
  EXPECT_TRUE(instant("2024-02-29 09:00"));
}

TEST(LocalMinute, FollowsTheProcessTimeZone) {
  test_support::ScopedTz tz{"UTC"};
  EXPECT_EQ(instant("2024-03-31 02:30"), unix_seconds(*parse_rfc3339("2024-03-31T02:30:00Z")));
}

}  // namespace timefmt_local_test
}  // namespace orvane::base::timefmt
