#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "orvane/calendar/space_terms.hpp"

namespace orvane::calendar::meeting_spaces {
namespace space_terms_cases {

using Words = std::vector<std::string>;

TEST(SpaceTokens, Cases) {
  const std::pair<std::string, Words> cases[] = {
      {"Weekly sync with ACME \u2013 Q3 budget 2024", {"acme", "budget"}},
      {"Weekly sync 1:1 2024", {}},                        // stop words, short words and numbers only
      {"Reuni\u00f3n REUNION reunion", {}},                 // folded before the stop list
      {"Caf\u00e9 cafe\u0301 CAF\u00c9", {"cafe", "cafe", "cafe"}},  // precomposed and combining accents alike
      {"roadmap, roadmap", {"roadmap", "roadmap"}},          // repeats kept
      {"\u00e9t\u00e9 r\u00e9sum\u00e9 v2x", {"ete", "resume", "v2x"}},
      {"Stra\u00dfe", {"stra\u00dfe"}},                       // no decomposition: kept
      {"2024x 123", {"2024x"}},                              // only all-digit runs are dropped
      {"\u65e5\u672c\u8a9e", {"\u65e5\u672c\u8a9e"}},         // letters beyond Latin count too
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(tokens(text), want) << text;
}

TEST(SpacePersonKey, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Jos\u00e9   P\u00c9REZ ", "jose perez"},
      {"jose perez", "jose perez"},
      {"Jos\u00e9 P\u00e9rez <Jose.Perez@Example.COM>", "jose.perez@example.com"},
      {"Pepe <jose.perez@example.com>", "jose.perez@example.com"},
      {"Ana < >", ""},                    // the address part may be empty
      {"a > b < c", "a > b < c"},          // no '>' after the first '<'
      {"x <first> <second>", "first"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(person_key(name), want) << name;
  // The same name with and without its address are two people.
  EXPECT_NE(person_key("Jos\u00e9 P\u00e9rez"), person_key("Jos\u00e9 P\u00e9rez <jose@example.com>"));
}

TEST(SpaceSingularStem, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"notes", "note"},       {"reportes", "report"}, {"classes", "classe"}, {"business", "business"},
      {"plan", "plan"},        {"boxes", "boxe"},       {"bus", "bus"},        {"plans", "plan"},
      {"glass", "glass"},      {"cases", "case"},       {"gases", "gase"},     {"caf\u00e9s", "caf\u00e9"},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(singular_stem(word), want) << word;
}

Space space(std::string name, std::string description, std::vector<std::string> keywords = {}) {
  Space s;
  s.id = "s1";
  s.name = std::move(name);
  s.description = std::move(description);
  s.keywords = std::move(keywords);
  return s;
}

TEST(SpaceDescriptionTerms, Examples) {
  using Terms = std::vector<DescriptionTerm>;
  EXPECT_EQ(description_terms(space("Owners", "Caf\u00e9 owners: pricing, roadmaps and hiring (team)")),
            (Terms{{"cafe", "caf\u00e9"}, {"pricing", "pricing"}, {"roadmap", "roadmaps"}, {"hiring", "hiring"}}))
      << "the name covers owners";
  EXPECT_EQ(description_terms(space("X", "Caf\u00e9 owners: pricing, roadmaps and hiring (team)")),
            (Terms{{"cafe", "caf\u00e9"}, {"owner", "owners"}, {"pricing", "pricing"}, {"roadmap", "roadmaps"},
                   {"hiring", "hiring"}}));
  EXPECT_TRUE(description_terms(space("X", "Team notes")).empty());
  EXPECT_TRUE(description_terms(space("X", "roadmaps", {"roadmap"})).empty()) << "a plural of a keyword";
  EXPECT_EQ(description_terms(space("Acme", "Product roadmap reviews with the Acme team")),
            (Terms{{"product", "product"}, {"roadmap", "roadmap"}, {"review", "reviews"}}));
  EXPECT_EQ(description_terms(space("X", "Budget budgets BUDGET")), (Terms{{"budget", "budget"}})) << "each stem once";
}

TEST(SpaceDescriptionTerms, StopsAtTwenty) {
  std::string description;
  for (char a = 'a'; a < 'a' + 25; ++a) description += std::string("word") + a + a + " ";
  const std::vector<DescriptionTerm> terms = description_terms(space("X", description));
  ASSERT_EQ(terms.size(), 20u);
  EXPECT_EQ(terms.front().stem, "wordaa");
  EXPECT_EQ(terms.back().stem, "wordtt");
}

}  // namespace space_terms_cases
}  // namespace orvane::calendar::meeting_spaces
