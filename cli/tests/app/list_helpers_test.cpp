#include <gtest/gtest.h>

#include "commands/list_helpers.hpp"

namespace orvane::cli {
namespace {

TEST(CommaList, TrimmedPiecesWithoutBlanks) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {" a , ,b,", {"a", "b"}}, {"  solo  ", {"solo"}}, {"", {}}, {" , ,", {}}, {"x,y", {"x", "y"}}};
  for (const auto& [value, pieces] : cases) EXPECT_EQ(split_comma_list(value), pieces) << value;
}

TEST(FirstArrivalTiming, OnlyTheFirstNonEmptyTextCounts) {
  FirstArrival timing;
  timing.observe(StreamMessageKind::Other, "tool call");
  timing.observe(StreamMessageKind::Text, "");
  EXPECT_FALSE(timing.first());
  timing.observe(StreamMessageKind::Text, "Hello");
  const auto first = timing.first();
  ASSERT_TRUE(first);
  timing.observe(StreamMessageKind::Text, "again");
  EXPECT_EQ(timing.first(), first);
}

}  // namespace
}  // namespace orvane::cli
