#include "orvane/graph_projection/entity_cluster.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace entity_cluster_test {

using namespace orvane::graph_projection;
namespace graph = orvane::graph;
using entity_cluster::MatchKind;
using entity_cluster::Pair;

ProjectionDeadline far_deadline() { return ProjectionDeadline::after(std::chrono::hours(1)); }

TEST(EntityCluster, NameMatches) {
  struct Case {
    const char* a;
    const char* b;
    MatchKind kind;
  };
  const Case cases[] = {
      {"O'Neil", "ONeil", MatchKind::SameKey},
      {"Al", "A.l.", MatchKind::None},  // a key of 2 characters
      {"Jon", "John", MatchKind::NearSpelling},
      {"Jon", "Joan", MatchKind::NearSpelling},
      {"Jon", "Jonas", MatchKind::None},  // 2 edits, and the shorter is under 6 characters
      {"Micheal", "Michael", MatchKind::NearSpelling},
      {"Catherine", "Katherine", MatchKind::None},  // first letters differ
      {"Jos\u00e9", "Jose", MatchKind::None},        // different keys, one not ASCII
      {"Zod Ruiz", "zod-ruiz", MatchKind::SameKey},
      {"Zod Ruiz", "Zod Ruis", MatchKind::None},  // two words never match by spelling
      {"", "", MatchKind::None},
      {"!!", "??", MatchKind::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entity_cluster::match_kind(c.a, c.b), c.kind) << c.a << " / " << c.b;
    EXPECT_EQ(entity_cluster::match_kind(c.b, c.a), c.kind) << c.b << " / " << c.a;
  }
  const std::string long_name(4097, 'a');
  EXPECT_EQ(entity_cluster::match_kind(long_name, long_name), MatchKind::None);
}

TEST(EntityCluster, EditDistanceIsBanded) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t max;
    bool within;
  };
  const Case cases[] = {
      {"kitten", "sitting", 2, false}, {"kitten", "sitting", 3, true}, {"", "ab", 2, true},   {"", "abc", 2, false},
      {"abc", "abc", 0, true},         {"abcdef", "badcfe", 2, false}, {"ab", "ba", 2, true}, {"abcd", "xbcy", 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(entity_cluster::within_edit_distance(c.a, c.b, c.max), c.within) << c.a << "/" << c.b;
}

TEST(EntityCluster, SuggestionRule) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"Zod", "Zod Ruiz", true},           {"Zod Ruiz", "Zod Lopez", false}, {"Zod Ruiz", "Zod Ruiz Lopez", true},
      {"zod", "Zod", false},               {"Zod", "Zed", false},            {"  ", "Zod", false},
  };
  for (const auto& [a, b, suggested] : cases) EXPECT_EQ(entity_cluster::suggests_alias(a, b), suggested) << a << "/" << b;
}

TEST(EntityCluster, ChainsSplitAndCliquesStay) {
  const auto deadline = far_deadline();
  // a~b, b~c, not a~c: two pairs, not one group of three.
  EXPECT_EQ(entity_cluster::clusters(3, std::vector<Pair>{{1, 2}, {0, 1}}, deadline),
            (std::vector<std::vector<std::size_t>>{{0, 1}, {1, 2}}));
  EXPECT_EQ(entity_cluster::clusters(4, std::vector<Pair>{{2, 1}, {0, 1}, {0, 2}, {0, 2}, {3, 3}, {3, 9}}, deadline),
            (std::vector<std::vector<std::size_t>>{{0, 1, 2}}));
  EXPECT_EQ(entity_cluster::clusters(2, std::vector<Pair>{}, deadline), (std::vector<std::vector<std::size_t>>{}));
  const ProjectionDeadline passed = ProjectionDeadline::after(std::chrono::seconds(0));
  EXPECT_FALSE(entity_cluster::clusters(2, std::vector<Pair>{{0, 1}}, passed));
}

// Names drawn so that many of them collide: shared first words, near spellings, keys
// that differ only in punctuation or case, and some non-ASCII.
std::vector<std::string> random_names(std::size_t n) {
  const std::vector<std::string> first = {"Jon", "John", "Joan", "Jonas", "Zod", "zod", "O'Neil", "ONeil", "Ana",
                                          "Anna", "Jos\u00e9", "Jose", "Micheal", "Michael", "Al", "A.l.", "Bo"};
  const std::vector<std::string> second = {"Ruiz", "Ruis", "Lopez", "Chen", "Diaz"};
  std::mt19937 rng(40);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < n; ++i) {
    std::string name;
    switch (rng() % 4) {
      case 0: name = first[rng() % first.size()]; break;
      case 1: name = first[rng() % first.size()] + " " + second[rng() % second.size()]; break;
      case 2:
        for (std::size_t k = 0, len = 2 + rng() % 5; k < len; ++k) name.push_back(static_cast<char>('a' + rng() % 4));
        break;
      default:
        name = first[rng() % first.size()] + " " + second[rng() % second.size()] + " " + second[rng() % second.size()];
    }
    names.push_back(std::move(name));
  }
  return names;
}

TEST(EntityCluster, BucketedPassesEqualAllPairs) {
  const std::vector<std::string> names = random_names(2000);
  std::vector<Pair> all_suggestions, all_edges;
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = i + 1; j < names.size(); ++j) {
      if (entity_cluster::suggests_alias(names[i], names[j])) all_suggestions.emplace_back(i, j);
      if (entity_cluster::match_kind(names[i], names[j]) != MatchKind::None) all_edges.emplace_back(i, j);
    }
  }
  ProjectionBudget budget;
  const auto suggestions = entity_cluster::suggestion_pairs(names, budget, far_deadline());
  ASSERT_TRUE(suggestions);
  EXPECT_EQ(*suggestions, all_suggestions);
  const std::uint64_t suggestion_items = budget.items;
  const auto edges = entity_cluster::match_edges(names, budget, far_deadline());
  ASSERT_TRUE(edges);
  EXPECT_EQ(*edges, all_edges);
  EXPECT_FALSE(all_suggestions.empty());
  EXPECT_FALSE(all_edges.empty());
  // Fewer comparisons than all pairs, and every match charged beside its comparison.
  const std::uint64_t all_pairs = names.size() * (names.size() - 1) / 2;
  EXPECT_LT(suggestion_items, all_pairs);
  EXPECT_LT(budget.items - suggestion_items, all_pairs);
  EXPECT_GE(budget.items - suggestion_items, 2 * all_edges.size());
}

TEST(EntityCluster, PassesStopAtTheItemBudget) {
  const std::vector<std::string> names = {"Jon", "John", "Joan"};
  ProjectionBudget budget{projection_item_limit - 1, 0, 0};
  const auto edges = entity_cluster::match_edges(names, budget, far_deadline());
  ASSERT_FALSE(edges);
  EXPECT_EQ(edges.error().text(), "IO error: graph projection item budget exceeded");
}

}  // namespace entity_cluster_test
