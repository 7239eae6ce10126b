// The spaces page's change to one space: absent and null change nothing, an empty list
// is a change, a single string where a list belongs fails.
#include "orvane/desktop/space_inputs.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::desktop {
namespace {

using calendar::meeting_spaces::SpaceUpdate;
using List = std::vector<std::string>;

std::string outcome(std::string_view value) {
  const auto read = json::read_value<SpaceUpdate>(nlohmann::json::parse(value));
  return read ? json::dump(json::write(*read)) : read.error().text();
}

TEST(SpaceUpdate, ReadingAndWritingBack) {
  const std::pair<const char*, const char*> cases[] = {
      {"{}", R"({"name":null,"description":null,"color":null,"keywords":null,"people":null})"},
      {R"({"keywords":null,"people":[]})",
       R"({"name":null,"description":null,"color":null,"keywords":null,"people":[]})"},
      {R"({"people":["Ana"],"keywords":["q4"],"color":"#0a84ff","description":"","name":"Planning","id":"s1"})",
       R"({"name":"Planning","description":"","color":"#0a84ff","keywords":["q4"],"people":["Ana"]})"},
      {R"({"people":"Ana"})", "invalid type: string \"Ana\", expected a sequence"},
      {R"({"keywords":["q4",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"name":7})", "invalid type: integer `7`, expected a string"},
      {"null", "invalid type: null, expected struct SpaceUpdate"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(outcome(value), expected) << value;
}

TEST(SpaceUpdate, AnEmptyListAsksForAnEmptyListAndNullLeavesItAlone) {
  const auto empty = json::read_value<SpaceUpdate>(nlohmann::json::parse(R"({"keywords":[]})"));
  const auto null = json::read_value<SpaceUpdate>(nlohmann::json::parse(R"({"keywords":null})"));
  ASSERT_TRUE(empty && null);
  EXPECT_EQ(empty->keywords, List{});
  EXPECT_EQ(null->keywords, std::nullopt);
}

}  // namespace
}  // namespace orvane::desktop
