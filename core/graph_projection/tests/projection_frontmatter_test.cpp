#include "orvane/graph_projection/projection_frontmatter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace projection_frontmatter_test {

using namespace orvane::graph_projection;
namespace graph = orvane::graph;

TEST(ProjectionFrontmatter, AliasGuard) {
  const std::pair<const char*, bool> cases[] = {
      {"title: *ref", true},
      {"people: [a, *b]", true},
      {"x: {k: *v}", true},
      {"*start: 1", true},
      {"title: a*b", false},
      {"title: \"*quoted\"", false},
      {"title: '*it''s'", false},
      {"title: \"esc \\\" *still quoted\"", false},
      {"title: x # *comment", false},
      {"title: * ", false},
      {"title: *", false},
      {"list: [*]", false},
  };
  for (const auto& [line, alias] : cases) EXPECT_EQ(frontmatter_uses_alias(line), alias) << line;
  EXPECT_TRUE(frontmatter_uses_alias("title: ok\ntags: [*x]\n"));
}

// Each block fails the strict read (its "due" of words with a colon), so every line goes
// through the graph's repair before the second read.
TEST(ProjectionFrontmatter, TheSecondReadTakesTheRepairedLines) {
  const std::string broken_due =
      "action_items:\n  - assignee: Ana\n    task: send\n    due: friday: noon\n    status: open\n";
  struct Case {
    std::string lines;
    std::vector<std::string> people;
    std::string due;
  };
  const std::vector<Case> cases = {
      {"date: 2025-03-04T09:30:00\n", {}, "friday: noon"},
      // A quoted date gains the offset inside its quotes, or the line would not read.
      {"date: \"2025-03-04T09:30:00\"\n", {}, "friday: noon"},
      {"date: '2025-03-04T09:30:00'\n", {}, "friday: noon"},
      // Items before, inside and across brackets all stay in the one list.
      {"date: 2025-03-04T09:30:00\npeople: Zod Ruiz, [Ana ,  , Bo]\n", {"Zod Ruiz", "Ana", "Bo"}, "friday: noon"},
      {"date: 2025-03-04T09:30:00\npeople: [Ana] [Bo]\n", {"Ana Bo"}, "friday: noon"},
  };
  for (const Case& c : cases) {
    const auto fm = parse_frontmatter("\ntitle: Sync\ntype: meeting\n" + c.lines + broken_due);
    ASSERT_TRUE(fm) << c.lines;
    EXPECT_EQ(fm->date.hour, 9) << c.lines;
    EXPECT_EQ(fm->date.minute, 30) << c.lines;
    EXPECT_EQ(fm->people, c.people) << c.lines;
    ASSERT_EQ(fm->action_items.size(), 1u) << c.lines;
    EXPECT_EQ(fm->action_items[0].due, c.due) << c.lines;
  }
  // A backslash in a quoted due is doubled: "\o/" alone is no escape YAML knows.
  const auto fm = parse_frontmatter("\ntitle: Sync\ntype: meeting\ndate: 2025-03-04T09:30:00+01:00\naction_items:\n"
                                    "  - assignee: Ana\n    task: send\n    due: friday: noon \\o/\n    status: open\n");
  ASSERT_TRUE(fm);
  ASSERT_EQ(fm->action_items.size(), 1u);
  EXPECT_EQ(fm->action_items[0].due, "friday: noon \\o/");
}

TEST(ProjectionFrontmatter, ReadsStrictlyThenRepaired) {
  const std::string ok = "\ntitle: Sync\ntype: meeting\ndate: 2025-03-04T09:30:00+01:00\n";
  ASSERT_TRUE(parse_frontmatter(ok));
  EXPECT_EQ(parse_frontmatter(ok)->title, "Sync");
  // A due of plain words with a colon does not read as YAML until it is quoted.
  const std::string due = ok + "action_items:\n  - assignee: Ana\n    task: send\n    due: friday: noon\n    status: open\n";
  ASSERT_TRUE(parse_frontmatter(due));
  EXPECT_EQ(parse_frontmatter(due)->action_items.at(0).due, "friday: noon");
  EXPECT_FALSE(parse_frontmatter(ok + "tags: [*x]\n"));
  EXPECT_FALSE(parse_frontmatter(ok + "title: [unclosed\n"));
  EXPECT_FALSE(parse_frontmatter(ok + "tags: [" + std::string(frontmatter_byte_limit, 'a') + "]\n"));
}

}  // namespace projection_frontmatter_test
