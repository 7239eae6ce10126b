// Local wall times across daylight-saving changes, in a zone of our choosing: each test
// sets TZ for itself.
#include <gtest/gtest.h>

#include <cstdlib>

#include "orvane/note/frontmatter.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::note::markdown {
namespace {

class LocalTime : public ::testing::Test {
  test_support::ScopedTz new_york_{"America/New_York"};
};

std::string local(std::string_view text) {
  auto dt = parse_frontmatter_local_datetime(text);
  return dt ? format_frontmatter_datetime(*dt) : dt.error().text();
}

TEST_F(LocalTime, GapsFailAndRepeatsTakeTheEarlierInstant) {
  // 2025-03-09: clocks go from 02:00 to 03:00; 2025-11-02: from 02:00 back to 01:00.
  const std::pair<std::string, std::string> cases[] = {
      {"2025-03-09 02:30:00", "local datetime `2025-03-09 02:30:00` does not exist"},
      {"2025-03-09T02:00:00.5", "local datetime `2025-03-09 02:00:00.500` does not exist"},
      {"2025-03-09 01:59:59", "2025-03-09T01:59:59-05:00"},
      {"2025-03-09 03:00:00", "2025-03-09T03:00:00-04:00"},
      {"2025-11-02 01:30:00", "2025-11-02T01:30:00-04:00"},
      {"2025-11-02 02:00:00", "2025-11-02T02:00:00-05:00"},
      {"2025-03-04", "2025-03-04T00:00:00-05:00"},
      {"2025-07-04", "2025-07-04T00:00:00-04:00"},
      // An instant with another offset is written back in local time.
      {"2025-03-04T17:30:00Z", "2025-03-04T12:30:00-05:00"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(local(in), out) << in;
}

TEST_F(LocalTime, ADateInTheGapFailsTheWholeRead) {
  auto fm = read_frontmatter("title: T\ntype: memo\ndate: 2025-03-09 02:30:00\n");
  ASSERT_FALSE(fm);
  EXPECT_TRUE(fm.error().message.starts_with("local datetime `2025-03-09 02:30:00` does not exist"));
}

}  // namespace
}  // namespace orvane::note::markdown
