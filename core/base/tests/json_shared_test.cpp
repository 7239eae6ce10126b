#include <gtest/gtest.h>

#include "orvane/base/json/shared.hpp"

namespace orvane::json {
namespace {

std::string confidence(std::string_view text) {
  auto r = read<std::uint8_t, ConfidencePercentCodec>(text);
  return r ? std::to_string(*r) : r.error().text();
}

TEST(ConfidencePercent, IntegersFractionsAndNumericStrings) {
  const std::pair<const char*, const char*> cases[] = {
      {"85", "85"},
      {"0.85", "85"},
      {R"("85")", "85"},
      {"\" \\t0.5\\u3000\"", "50"},
      {"0.125", "13"},
      {"0.994", "99"},
      {"1", "1"},
      {"1.0", "100"},
      {R"("1.0")", "100"},
      {R"("+7")", "7"},
      {R"("007")", "7"},
      {"0", "0"},
      {"1e-2", "1"},
      {"101", "confidence integer must be between 0 and 100 at line 1 column 3"},
      {"-1", "confidence integer must be between 0 and 100 at line 1 column 2"},
      {R"("101")", "confidence integer must be between 0 and 100 at line 1 column 5"},
      {"1.5", "confidence float must be normalized between 0.0 and 1.0 at line 1 column 3"},
      {"-0.5", "confidence float must be normalized between 0.0 and 1.0 at line 1 column 4"},
      {R"("-5")", "confidence float must be normalized between 0.0 and 1.0 at line 1 column 4"},
      {R"("1e2")", "confidence float must be normalized between 0.0 and 1.0 at line 1 column 5"},
      {R"("NaN")", "confidence float must be normalized between 0.0 and 1.0 at line 1 column 5"},
      {R"("99999999999999999999999")", "confidence float must be normalized between 0.0 and 1.0 at line 1 column 25"},
      {R"("")", "confidence string must be numeric at line 1 column 2"},
      {R"("+")", "confidence string must be numeric at line 1 column 3"},
      {R"("high")", "confidence string must be numeric at line 1 column 6"},
      {R"("++1")", "confidence string must be numeric at line 1 column 5"},
      {"null",
       "invalid type: null, expected an integer from 0 to 100, a normalized float, or a numeric string at line 1 "
       "column 4"},
      {"true",
       "invalid type: boolean `true`, expected an integer from 0 to 100, a normalized float, or a numeric string at "
       "line 1 column 4"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(confidence(text), want) << text;
}

TEST(BlankLineJoin, JoinsEachGroupInGatheredOrder) {
  const auto joined = join_blank_lines({{"b", {"one", "two", "three"}}, {"a", {"alone"}}, {"c", {}}});
  EXPECT_EQ(joined, (std::map<std::string, std::string>{{"a", "alone"}, {"b", "one\n\ntwo\n\nthree"}, {"c", ""}}));
}

}  // namespace
}  // namespace orvane::json
