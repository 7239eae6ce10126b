#include "orvane/speakers/name_match.hpp"

#include <gtest/gtest.h>

namespace orvane::speakers::name_match {
namespace {

TEST(NameMatch, FoldsAndKeys) {
  EXPECT_EQ(lowercase_chars("José ÑÚÑEZ"), "jose nunez");
  EXPECT_EQ(lowercase_chars("Æsa"), "æsa");
  EXPECT_EQ(name_key("Zoë"), "zoe");
  EXPECT_EQ(name_key("ZOE"), "zoe");
  EXPECT_EQ(slug_words("ana-maria-lopez"), "ana maria lopez");
}

TEST(NameMatch, NameTokens) {
  const std::vector<std::string> texts = {"Grace GRACE Gracie met Zod, Ana a I O'Neil Bob2 x-y Zoë"};
  EXPECT_EQ(name_tokens(texts), (std::vector<std::string>{"Gracie", "met", "Ana", "Zoë"}));
  const std::vector<std::string> words = {"Éva  and\tJOSÉ"};
  EXPECT_EQ(word_set(words), (std::set<std::string>{"eva", "and", "jose"}));
}

TEST(NameMatch, RosterHelpers) {
  std::set<std::string> tokens;
  word_tokens("Zoë-Ann O'Neil", tokens);
  EXPECT_EQ(tokens, (std::set<std::string>{"zoe", "ann", "o", "neil"}));
  const std::map<std::string, std::size_t> counts = {{"zoe", 1}, {"ana", 2}};
  EXPECT_TRUE(is_unique_name(counts, "ZOË"));
  EXPECT_FALSE(is_unique_name(counts, "Ana"));
  EXPECT_FALSE(is_unique_name(counts, "Bo"));
  const std::vector<std::string> names = {"<Ana>\r\nB" + std::string(100, 'x')};
  const auto safe = prompt_safe_name(names);
  EXPECT_EQ(safe[0].substr(0, 7), " Ana   ");
  EXPECT_EQ(safe[0].size(), 80u);
}

}  // namespace
}  // namespace orvane::speakers::name_match
