#include "orvane/graph_projection/person_selector.hpp"

#include <gtest/gtest.h>

#include <string>

#include "projection_rows.hpp"

namespace orvane::graph_projection {
namespace person_selector_test {

using projection_rows::failure;
using projection_rows::in_two_minutes;
using projection_rows::ProjectionRows;

std::optional<std::int64_t> selected(ProjectionRows& rows, std::string_view selector) {
  auto id = select_person(rows.db(), selector, in_two_minutes());
  EXPECT_TRUE(id) << id.error().text();
  return id ? *id : std::nullopt;
}

TEST(NormalizeWords, OneSpaceBetweenLowercasedWords) {
  EXPECT_EQ(normalize_words(" Zod\tRUIZ "), "zod ruiz");
  EXPECT_EQ(normalize_words("Zod\u00a0\u2003Ruiz\n"), "zod ruiz");  // Unicode white space
  EXPECT_EQ(normalize_words("ÉLODIE  Ñúñez"), "élodie ñúñez");
  EXPECT_EQ(normalize_words(" \t "), "");
  EXPECT_EQ(normalize_words("a\xff"), "a\uFFFD");
}

TEST(PersonSelector, ABlankSelectorReadsNothing) {
  // No people table at all: a statement that ran would fail.
  auto bare = storage::sqlite::Connection::open_memory_uri();
  ASSERT_TRUE(bare);
  for (const std::string_view blank : {"", "   ", "\t\n"}) {
    auto id = select_person(*bare, blank, in_two_minutes());
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_FALSE(*id);
  }
}

TEST(PersonSelector, SlugNameAndAliasForms) {
  ProjectionRows rows;
  const auto zod = rows.person("zod-ruiz", "Zod Ruiz", 1, "2025-03-04T09:00:00+00:00", R"(["ZOD  RUIZ", "Z"])");
  const auto zoe = rows.person("zoë-ruiz", "Zoë", 1);
  const auto kim = rows.person("kim-lee", "kim   lee", 1);
  struct Case {
    std::string selector;
    std::optional<std::int64_t> person;
  };
  const std::vector<Case> cases = {
      {"ZOD-RUIZ", zod},      {"  zod-ruiz\t", zod}, {"Zod   Ruiz", zod},  {"z", zod},
      {"zoë-ruiz", zoe},      {"ZOË-RUIZ", std::nullopt},  // only ASCII case is ignored in a slug
      {"KIM LEE", kim},       {"kim-lee ", kim},     {"zod", std::nullopt}, {"Nobody", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(selected(rows, c.selector), c.person) << c.selector;
}

TEST(PersonSelector, TwoPeopleMatchingIsAmbiguousOnePersonTwiceIsNot) {
  ProjectionRows rows;
  const auto zod = rows.person("zod", "Zod Ruiz", 1, "2025-03-04T09:00:00+00:00", R"(["Zed", "ZOD"])");
  EXPECT_EQ(selected(rows, "zod"), zod);  // by slug and by alias: one person
  rows.person("zed-ortiz", "Zed Ortiz", 1, "2025-03-04T09:00:00+00:00", R"(["zod"])");
  auto ambiguous = select_person(rows.db(), "Zod", in_two_minutes());
  EXPECT_EQ(failure(ambiguous), "IO error: graph person selector is ambiguous");
  EXPECT_EQ(selected(rows, "zed"), zod);  // the other's name is "Zed Ortiz", not "Zed"
}

TEST(PersonSelector, AliasesThatAreNotAListOfStringsFailEverySelection) {
  for (const std::string bad : {"{}", "[1]", "not json", "[\"a\"] x"}) {
    ProjectionRows rows;
    rows.person("zod", "Zod", 1);
    rows.person("kim", "Kim", 1, "2025-03-04T09:00:00+00:00", bad);
    for (const std::string_view selector : {"zod", "kim", "nobody"})
      EXPECT_EQ(failure(select_person(rows.db(), selector, in_two_minutes())),
                "IO error: graph person aliases could not be verified")
          << bad << " " << selector;
  }
  ProjectionRows null_aliases;
  null_aliases.sql("INSERT INTO people (slug, name, aliases, first_seen, last_seen) VALUES ('a', 'A', NULL, 'x', 'x')");
  EXPECT_EQ(failure(select_person(null_aliases.db(), "a", in_two_minutes())),
            "IO error: graph person aliases could not be verified");
}

TEST(PersonSelector, RowBudgetDeadlineAndByteBudget) {
  ProjectionRows rows;
  rows.sql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
      "INSERT INTO people (slug, name, first_seen, last_seen) SELECT 'p' || i, 'P ' || i, 'x', 'x' FROM n");
  EXPECT_TRUE(selected(rows, "p10000"));  // exactly 10,000 rows are read in full
  rows.person("p10001", "P 10001");
  EXPECT_EQ(failure(select_person(rows.db(), "p1", in_two_minutes())),
            "IO error: graph person-selector row budget exceeded");

  ProjectionRows late;
  late.person("zod", "Zod");
  EXPECT_EQ(failure(select_person(late.db(), "zod", projection_rows::passed())),
            "IO error: graph corpus resource budget or deadline exceeded");

  // Names of 4,000,000 bytes: the fifth row takes the kept texts past 16 MiB.
  ProjectionRows large;
  for (int i = 0; i < 5; ++i) large.person("big" + std::to_string(i), std::string(4'000'000, 'a' + i));
  EXPECT_EQ(failure(select_person(large.db(), "zod", in_two_minutes())),
            "IO error: graph query retained-byte budget exceeded");
}

}  // namespace person_selector_test
}  // namespace orvane::graph_projection
