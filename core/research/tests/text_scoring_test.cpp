// The scoring normalization, the word error rate and the term check.
#include "orvane/research/text_scoring.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::research {
namespace {

TEST(NormalizeEvalText, StripsLeadingGroupsAndCollapsesLines) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"[00:01] Hello  World\n\n[Speaker 1] [00:02]   Second   LINE ", "hello world second line"},
      {"[never closed hello\nkept [inner] Text", "kept [inner] text"},
      {"  Comma, kept.\r\n", "comma, kept."},
      {"[a][b]\n[only]", ""},
      {"\u00c9T\u00c9\u2003caf\u00e9", "\u00e9t\u00e9 caf\u00e9"},  // em space is white space
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_eval_text(c.in), c.out) << c.in;
}

TEST(StripPunctuation, ReplacesEveryNonAlphanumeric) {
  EXPECT_EQ(strip_punctuation("[00:01] Hello, World. It's 3\u00bd\u2014ok"), "hello world it s 3 ok");
  EXPECT_EQ(strip_punctuation("caf\u00e9!?"), "caf\u00e9");
  EXPECT_EQ(strip_punctuation("..."), "");
}

TEST(WordErrorRate, Table) {
  struct Case {
    std::string reference;
    std::string hypothesis;
    double wer;
  };
  const std::vector<Case> cases = {
      {"the quick brown fox", "the quack fox", 0.5},  // one substitution, one deletion
      {"", "word", 1.0},
      {"", "", 0.0},
      {"a b", "", 1.0},
      {"a", "x y z", 3.0},                    // above 1.0
      {"hello, world.", "hello world", 1.0},  // punctuation makes words differ
      {"same words here", "same  words\there", 0.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(word_error_rate(c.reference, c.hypothesis), c.wer) << c.reference << " / " << c.hypothesis;
  EXPECT_DOUBLE_EQ(word_error_rate(strip_punctuation("Hello, world."), strip_punctuation("hello world")), 0.0);
}

// The two-row distance must equal the textbook table whichever side is longer.
TEST(WordErrorRate, TwoRowsMatchTheFullTable) {
  auto full_table = [](const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) t[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) t[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
      for (std::size_t j = 1; j <= b.size(); ++j)
        t[i][j] = std::min({t[i - 1][j] + 1, t[i][j - 1] + 1, t[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    return t[a.size()][b.size()];
  };
  const std::vector<std::string_view> vocab = {"a", "b", "c", "d"};
  std::uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string_view> a(next() % 9), b(next() % 9);
    for (auto& w : a) w = vocab[(next() >> 8) % vocab.size()];
    for (auto& w : b) w = vocab[(next() >> 8) % vocab.size()];
    ASSERT_EQ(word_edit_distance(a, b), full_table(a, b)) << round;
  }
}

TEST(TermHits, PlainLowercaseSubstringsAsWritten) {
  const std::string transcript = normalize_eval_text("we met acme corporation and Alpha Betagroup");
  EXPECT_EQ(term_hits({"Alpha Beta", "CME", "missing", "", "CME"}, transcript),
            (std::vector<std::string>{"Alpha Beta", "CME", "", "CME"}));
  EXPECT_EQ(term_hits({"\u00c9T\u00c9"}, "un \u00e9t\u00e9"), std::vector<std::string>{"\u00c9T\u00c9"});
}

}  // namespace
}  // namespace orvane::research
