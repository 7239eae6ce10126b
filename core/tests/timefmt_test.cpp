#include "orvane/timefmt.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

using namespace std::chrono;
using orvane::timefmt::Clock;

// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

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
    EXPECT_EQ(orvane::timefmt::rfc3339_local(c.at), c.expected) << c.tz;
  }
}

TEST(LocalStamp, IsLocalDateAndTimeWithoutSeparatorsOrFraction) {
  ScopedTz tz("CET-1");
  EXPECT_EQ(orvane::timefmt::format_stamp(orvane::timefmt::to_local(march_4 + milliseconds(999))),
            "20250304-101527");
}

}  // namespace
