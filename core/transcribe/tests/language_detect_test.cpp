#include <gtest/gtest.h>

#include "orvane/transcribe/language_detect.hpp"

namespace orvane::transcribe::language_detect {
namespace {

TEST(LanguageDetect, Table) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"short", std::nullopt},
      {"Привет как дела у тебя сегодня", "ru"},
      {"会議会議会議会議会議会議会議のです", "ja"},
      {"我们今天开会讨论预算问题和计划", "zh"},
      {"Привет как дела abc defghij klm", "ru"},
      {"one two three four five six seven eight nine ten", std::nullopt},
      {"[0:01] the plan is that we ship this with you and the team before they go and what "
       "about the budget for the quarter because it matters",
       "en"},
      {"> > que los las una por para con pero como más esto está también entonces muy porque tenemos vamos "
       "cuando bueno",
       "es"},
      {"alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma tau "
       "upsilon",
       std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(detect(text), expected) << text;
}

// One function word among nineteen others decides (5 %), so each case shows whether
// that word was read as one: a curly apostrophe and capitals fold to "c'est", while a
// line break or a byte that is not UTF-8 ends a word.
TEST(LanguageDetect, OneWordDecides) {
  const std::string others =
      " alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma tau";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"C\u2019EST" + others, "fr"},
      {"C'est" + others, "fr"},
      {"th\ne" + others, std::nullopt},
      {"th\xff" "e" + others, std::nullopt},
      {"the" + others, "en"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(detect(text), expected) << text;
}

TEST(LanguageDetect, TimestampsAndLabelsAreIgnored) {
  std::string transcript;
  for (int i = 0; i < 6; ++i) transcript += "[0:0" + std::to_string(i) + "] [Speaker 1] der die das und ist nicht\n";
  EXPECT_EQ(detect(transcript), "de");
}

TEST(LocalizedHeading, Table) {
  EXPECT_EQ(localized_heading(" Action Items ", "fr"), "Actions");
  EXPECT_EQ(localized_heading("ACTION ITEMS", "FR"), std::nullopt);
  EXPECT_EQ(localized_heading("summary", "en"), std::nullopt);
  EXPECT_EQ(localized_heading("Open Questions", "nl"), "Open vragen");
  EXPECT_EQ(localized_heading("agenda", "de"), std::nullopt);
}

}  // namespace
}  // namespace orvane::transcribe::language_detect
