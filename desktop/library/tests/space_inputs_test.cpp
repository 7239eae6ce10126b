// The spaces page's change to one space: absent and null change nothing, an empty list
// is a change, a single string where a list belongs fails; and the row that applies it
// to a real spaces store.
#include "orvane/desktop_library/space_inputs.hpp"

#include <gtest/gtest.h>

#include "input_rows.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_library {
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

struct SpaceRows : ::testing::Test {
  test_support::TempDir meetings;
  desktop_state::test::InputRows rows;
  std::string id;

  SpaceRows() {
    space_commands::bind_space_update_row(rows.rows, {[this] { return meetings.path(); }});
    rows.start();
    auto made = calendar::meeting_spaces::create_space(meetings.path(), "Planning", std::nullopt, std::nullopt);
    EXPECT_TRUE(made) << made.error().message;
    if (made) id = made->id;
  }

  // The keywords and people of the space the row answered, or the whole answer.
  std::string lists(std::string_view update) {
    const std::string answer = rows.call("cmd_spaces_update", R"({"id":")" + id + R"(","update":)" +
                                                                  std::string(update) + "}");
    if (!answer.starts_with("ok ")) return answer;
    const auto space = nlohmann::json::parse(answer.substr(3));
    return space["keywords"].dump() + " " + space["people"].dump();
  }
};

TEST_F(SpaceRows, OnlyTheGivenListsChange) {
  const std::pair<const char*, const char*> steps[] = {
      {R"({"keywords":["q4","roadmap"],"people":["Ana"]})", R"(["q4","roadmap"] ["Ana"])"},
      {R"({"keywords":null})", R"(["q4","roadmap"] ["Ana"])"},
      {R"({"name":"Planning 2027"})", R"(["q4","roadmap"] ["Ana"])"},
      {R"({"keywords":[]})", R"([] ["Ana"])"},
      {R"({"people":"Ana"})",
       R"(error "invalid args `update` for command `cmd_spaces_update`: invalid type: string \"Ana\", expected a )"
       R"(sequence")"},
  };
  for (const auto& [update, expected] : steps) EXPECT_EQ(lists(update), expected) << update;
}

TEST_F(SpaceRows, TheIdIsReadFirstAndTheStoresRefusalIsTheError) {
  EXPECT_EQ(rows.call("cmd_spaces_update", R"({"update":{"people":"Ana"}})"),
            R"(error "invalid args `id` for command `cmd_spaces_update`: command cmd_spaces_update missing required )"
            R"(key id")");
  EXPECT_EQ(rows.call("cmd_spaces_update", R"({"id":"gone","update":{}})"), R"(error "That space no longer exists.")");
}

}  // namespace
}  // namespace orvane::desktop_library
