#include "orvane/calendar_notes/meeting_link.hpp"

#include <gtest/gtest.h>

namespace meeting_link_test {

using namespace orvane::calendar_notes::meeting_link;

TEST(MeetingLinkId, AcceptsSixteenLowerHexWithOptionalSuffix) {
  EXPECT_TRUE(is_valid_id("0123456789abcdef"));
  EXPECT_TRUE(is_valid_id("0123456789abcdef-2"));
  EXPECT_TRUE(is_valid_id("0123456789abcdef-999"));
  for (const char* bad : {"0123456789abcdef-0", "0123456789abcdef-1000", "0123456789abcdef-", "0123456789abcde",
                          "0123456789ABCDEF", "0123456789abcdef-02", "0123456789abcdefa"})
    EXPECT_FALSE(is_valid_id(bad)) << bad;
}

}  // namespace meeting_link_test
