#include "orvane/graph_projection/projection_frontmatter.hpp"

#include <gtest/gtest.h>

#include <string>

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

TEST(ProjectionFrontmatter, LineRepair) {
  const std::pair<const char*, const char*> cases[] = {
      {"date: 2025-03-04T09:30:00", "date: 2025-03-04T09:30:00+01:00"},
      {"  date: 2025-03-04T09:30:00  ", "date: 2025-03-04T09:30:00+01:00"},
      {"date: \"2025-03-04T09:30:00\"", "date: \"2025-03-04T09:30:00+01:00\""},
      {"date: 2025-03-04T09:30:00Z", "date: 2025-03-04T09:30:00Z"},
      {"date: 2025-03-04T09:30:00-05:00", "date: 2025-03-04T09:30:00-05:00"},
      {"date: 2025-03-04", "date: 2025-03-04"},
      {"people: [Zod Ruiz,Ana ,  , Bo]", "people: [Zod Ruiz, Ana, Bo]"},
      {"  due: next friday", "  due: \"next friday\""},
      {"  due: a\\b", "  due: \"a\\\\b\""},
      {"  due: 2025-03-04", "  due: 2025-03-04"},
      {"  due: \"soon\"", "  due: \"soon\""},
      {"  due:", "  due:"},
      {"title: date: x", "title: date: x"},
  };
  for (const auto& [line, repaired] : cases) EXPECT_EQ(repair_frontmatter_line(line, "+01:00"), repaired) << line;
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
