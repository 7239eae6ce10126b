#include <gtest/gtest.h>

#include "word_rules.hpp"

namespace orvane::pipeline {
namespace {

TEST(WordRules, TitleCaseWord) {
  const std::tuple<const char*, std::size_t, const char*> cases[] = {
      {"the", 0, "The"}, {"of", 2, "of"},       {"Of", 1, "of"},         {"Q3", 0, "Q3"},
      {"NASA", 1, "NASA"}, {"iPhone", 1, "Iphone"}, {"éclair", 0, "Éclair"}, {"straße", 1, "Straße"},
      {"ßig", 0, "SSig"},
  };
  for (const auto& [word, position, cased] : cases) EXPECT_EQ(title_case_word(word, position, title_small_words), cased);
}

TEST(WordRules, LeadingNameRun) {
  EXPECT_EQ(leading_name_run("next Friday, please"), "next Friday");
  EXPECT_EQ(leading_name_run("end-of-Q3 review."), "end-of-Q3 review");
  EXPECT_EQ(leading_name_run("Jürgen's desk"), "Jürgen");
  EXPECT_EQ(leading_name_run("(soon)"), "");
}

TEST(WordRules, TimestampPrefix) {
  const std::pair<const char*, bool> cases[] = {
      {"[1:02] hi", true},  {"[01:02:03 Alice] hi", true}, {"[SPEAKER_1 0:03] hi", false},
      {"[1:60] hi", false}, {"[1:2:3:4] hi", false},       {"[a:02] hi", false},
      {"1:02 hi", false},   {"[1:02 hi", false},           {"[1::02] hi", false},
      {"[1:60:00] x", false}, {"[99999999999999999999:00] x", false},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(has_timestamp_prefix(line), expected) << line;
}

TEST(WordRules, WordFilters) {
  EXPECT_FALSE(is_content_word("The"));
  EXPECT_FALSE(is_content_word("should"));
  EXPECT_TRUE(is_content_word("budget"));
  constexpr std::string_view list[] = {"later", "soon"};
  EXPECT_FALSE(not_in_word_list("Soon", list));
  EXPECT_TRUE(not_in_word_list("now", list));
}

TEST(WordRules, TitleKeyword) {
  EXPECT_EQ(title_keyword("Q3"), std::nullopt);
  EXPECT_EQ(title_keyword("Sync"), std::nullopt);
  EXPECT_EQ(title_keyword("Budget "), "budget");
  EXPECT_EQ(title_keyword("with"), std::nullopt);
}

TEST(WordRules, AllNamesKnown) {
  const auto split = [](std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
      const auto comma = text.find(',', start);
      out.emplace_back(text.substr(start, comma - start));
      if (comma == std::string_view::npos) return out;
      start = comma + 1;
    }
  };
  const auto name = [](std::string_view piece) -> std::optional<std::string> {
    while (piece.starts_with(' ')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    return std::string(piece);
  };
  const std::set<std::string> keys = {"dana", "lee"};
  EXPECT_TRUE(all_names_known("Dana, Lee", keys, split, name));
  EXPECT_FALSE(all_names_known("Dana, Kim", keys, split, name));
  EXPECT_FALSE(all_names_known(" , ", keys, split, name));
  EXPECT_FALSE(all_names_known("Dana", {}, split, name));
}

}  // namespace
}  // namespace orvane::pipeline
