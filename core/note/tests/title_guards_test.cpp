#include <gtest/gtest.h>

#include "orvane/note/title_guards.hpp"

namespace orvane::note {
namespace {

TEST(InstructionEcho, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"Here's the title: Budget review", true},
      {"Budget review", false},
      {"Sure", false},  // shorter than five bytes
      {"sure thing", true},
      {"  CERTAINLY! Budget", true},
      {"As an AI, I cannot", true},
      {"Let me think", true},
      {"Letters of intent", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(looks_like_instruction_echo(text), expected) << text;
}

TEST(SanitizeTitle, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"\n  \r\nTitle: \"Q3 planning.\"\nmore", "Q3 planning"},
      {"\n\n \n", ""},
      {"Meeting title:  **Hiring   plan.**", "Hiring plan"},
      {"TITLE: Budget", "TITLE: Budget"},  // only the listed spellings are labels
      {"`- 'Roadmap' -`\r\n", "Roadmap"},
  };
  for (const auto& [answer, expected] : cases) EXPECT_EQ(sanitize_llm_title_candidate(answer), expected) << answer;
}

TEST(ReadsAsTask, Table) {
  const std::tuple<const char*, std::optional<const char*>, bool> cases[] = {
      {"call", std::nullopt, true},
      {"review the roadmap", std::nullopt, true},
      {"review roadmap timeline", std::nullopt, false},
      {"roadmap review and update", std::nullopt, true},
      {"follow up with legal", std::nullopt, true},
      {"SPEAKER_1", std::nullopt, true},
      {"", std::nullopt, true},
      {"pricing stays tier two", "Pricing stays at tier two", false},
      {"call vendor first thing", "Call the vendor first thing", true},  // the source is longer
      {"Call the vendor", std::nullopt, false},                          // verbs match as written
  };
  for (const auto& [phrase, source, expected] : cases) {
    const auto src = source ? std::optional<std::string_view>(*source) : std::nullopt;
    EXPECT_EQ(reads_as_task(phrase, src), expected) << phrase;
  }
}

}  // namespace
}  // namespace orvane::note
