// The search's words, its score and its full-text query: folding written accents both
// ways, the characters that split or join words, and the worked score.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/base/text/tokens.hpp"
#include "orvane/search/scoring.hpp"

namespace orvane::search::retrieval {
namespace {

using Tokens = std::vector<std::string>;

TEST(SearchTokens, FoldAndCutTable) {
  struct Case {
    std::string text;
    Tokens tokens;
  } cases[] = {
      {"Naïve café", {"naive", "cafe"}},
      {"Nai\u0308ve cafe\u0301", {"naive", "cafe"}},
      {"don't", {"don", "t"}},
      {"release2.0", {"release2", "0"}},
      {"ÄBC-123", {"abc", "123"}},
      {"İstanbul", {"istanbul"}},
      {"\uFB01x", {"\uFB01x"}},  // a ligature is not decomposed
      {"ΟΔΟΣ", {"οδοσ"}},          // no final-sigma rule
      {"snake_case \u0301 !!!", {"snake", "case"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::retrieval::search_tokens(c.text), c.tokens);
  }
}

TEST(SearchTokens, SpansPointAtTheWrittenWords) {
  const std::string text = "Re: Cafe\u0301 -- ok";
  const auto spans = base::retrieval::token_spans(text);
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(text.substr(spans[1].offset, spans[1].size), "Cafe\u0301");
  EXPECT_EQ(base::retrieval::fold_lowercase(text.substr(spans[1].offset, spans[1].size)), "cafe");
}

TEST(LexicalScore, WorkedExample) {
  const auto score = lexical_score("Budget review", "We reviewed the budget and the budget owner.", "budget rev");
  ASSERT_TRUE(score);
  EXPECT_DOUBLE_EQ(*score, 14.584962500721156);
  EXPECT_FALSE(lexical_score("Budget review", "We reviewed the budget.", "budget xyz"));
}

TEST(LexicalScore, MatchingRulesTable) {
  struct Case {
    std::string title, body, query;
    std::optional<double> score;
  } cases[] = {
      {"", "apple", "a", std::nullopt},        // one letter matches whole words only
      {"", "apple", "ap", 1.0 + 1.0},          // prefix of the last word, plus the phrase
      {"", "apple pie", "ap pie", std::nullopt},  // a word before the last never by prefix
      {"", "one two", "!!!", std::nullopt},
      {"", "x x x", "x", 2.0 + 1.0},           // log2(3+1), plus the phrase
      {"", "x", "x", 1.0 + 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(lexical_score(c.title, c.body, c.query), c.score);
  }
}

TEST(LexicalScore, QueryLengthCapInUtf16Units) {
  const std::string at_cap(2048, 'a');
  EXPECT_TRUE(lexical_score("", at_cap, at_cap));
  EXPECT_FALSE(lexical_score("", at_cap + "a", at_cap + "a"));
}

TEST(SanitizeFtsQuery, QuotedTokensTable) {
  std::string astral;
  for (int i = 0; i < 1025; ++i) astral += "\U0001D400";
  struct Case {
    std::string query, expected;
  } cases[] = {
      {"Budget review", "\"budget\" \"review\"*"},
      {"Q", "\"q\""},
      {"!!!", ""},
      {"NOT x OR \"y\"", "\"not\" \"x\" \"or\" \"y\""},
      {std::string(2048, 'b'), "\"" + std::string(2048, 'b') + "\"*"},
      {std::string(2049, 'b'), ""},
      {astral, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 20));
    EXPECT_EQ(sanitize::sanitize_fts_query(c.query), c.expected);
  }
}

}  // namespace
}  // namespace orvane::search::retrieval
