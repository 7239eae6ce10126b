// The space suggestion as the library reads it: its four keys in order, a score that is
// no number as null, and null when no space fits.
#include "orvane/desktop_state/spaces_records.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::json {
namespace {

using calendar::meeting_spaces::SpaceSuggestion;

TEST(SpaceSuggestionText, KeysInOrderAndNoSuggestionIsNull) {
  const SpaceSuggestion found{"sp-1", "Design", 4.5, {"Same recurring calendar event", "Shared people"}};
  EXPECT_EQ(dump(write(found)), R"({"space_id":"sp-1","space_name":"Design","score":4.5,)"
                                R"("reasons":["Same recurring calendar event","Shared people"]})");
  EXPECT_EQ(dump(write(SpaceSuggestion{"sp-2", "Ops", std::nan(""), {}})),
            R"({"space_id":"sp-2","space_name":"Ops","score":null,"reasons":[]})");
  EXPECT_EQ(dump(write(std::optional<SpaceSuggestion>())), "null");
}

}  // namespace
}  // namespace orvane::json
