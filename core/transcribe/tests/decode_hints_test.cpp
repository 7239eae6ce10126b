// Decode hints, hint screening and line re-timing, as tables.
#include <gtest/gtest.h>

#include "orvane/transcribe/decode_hints.hpp"

namespace orvane::transcribe {
namespace {

using Kind = DecodeHintOrigin::Kind;
const DecodeHintOrigin identity{Kind::Identity};
const DecodeHintOrigin attendee{Kind::Attendee};
const DecodeHintOrigin organization{Kind::Organization};
const DecodeHintOrigin unknown{Kind::Unknown};

std::vector<std::string> admitted(const std::vector<AdmittedDecodeHint>& list) {
  std::vector<std::string> out;
  for (const auto& h : list) out.push_back(h.phrase);
  return out;
}

TEST(DecodeHints, SingleWordFilter) {
  const auto hints = DecodeHints::from_typed_candidates(
      {{"Bo", identity}, {"R2", identity}, {"Zod", attendee}, {"kubernetes", attendee}, {"Kubernetes", attendee},
       {"k8s", attendee}, {"crème", attendee}},
      {{"Acme", organization}, {"Acme Corp", organization}, {"kubernetes", organization}});
  EXPECT_EQ(admitted(hints.phrases), (std::vector<std::string>{"R2", "Zod", "Kubernetes", "k8s", "crème"}));
  EXPECT_EQ(admitted(hints.secondary_phrases), (std::vector<std::string>{"Acme Corp"}));
}

TEST(DecodeHints, AnUnknownOriginRemovesTrust) {
  const auto hints = DecodeHints::from_typed_candidates({{"Zod", attendee}, {"zod", unknown}}, {});
  EXPECT_TRUE(hints.phrases.empty());
}

TEST(DecodeHints, CapsAndSharedKeys) {
  std::vector<DecodeHintCandidate> primary;
  for (int i = 0; i < 9; ++i) primary.push_back({"Person Number" + std::to_string(i), attendee});
  const auto hints = DecodeHints::from_typed_candidates(primary, {{"person number8", organization},
                                                                  {"Person Number0", organization}});
  ASSERT_EQ(hints.phrases.size(), 8u);
  ASSERT_EQ(admitted(hints.secondary_phrases), (std::vector<std::string>{"person number8"}));
  EXPECT_EQ(hints.phrases[0].origins, (std::vector<DecodeHintOrigin>{attendee, organization}));
  EXPECT_EQ(hints.candidates, primary);
}

TEST(DecodeHints, PromptInEnglishAndSpanish) {
  std::vector<DecodeHintCandidate> primary, secondary;
  for (int i = 0; i < 8; ++i) primary.push_back({"Primary Name" + std::to_string(i), attendee});
  for (int i = 0; i < 6; ++i) secondary.push_back({"Second Org" + std::to_string(i), organization});
  auto hints = DecodeHints::from_typed_candidates(primary, secondary);
  const auto prompt = hints.whisper_initial_prompt();
  ASSERT_TRUE(prompt);
  EXPECT_TRUE(prompt->starts_with("Names and terms that may appear in this audio: Primary Name0, "));
  EXPECT_TRUE(prompt->ends_with("Second Org3. Preserve spelling exactly when heard."));
  EXPECT_EQ(hints.prompt_phrases().size(), 12u);

  hints = DecodeHints::with_language(std::move(hints), "  ES ");
  EXPECT_EQ(hints.language, "es");
  EXPECT_TRUE(hints.whisper_initial_prompt()->starts_with("Nombres y términos que pueden aparecer en esta reunión: "));
  EXPECT_FALSE(DecodeHints::with_language(hints, "Auto").language);
  EXPECT_FALSE(DecodeHints::with_language(hints, "").language);
  EXPECT_FALSE(DecodeHints::with_language(hints, std::nullopt).language);
  EXPECT_FALSE(DecodeHints::with_language(DecodeHints{}, "es").whisper_initial_prompt());
}

TEST(ScreenHintCandidate, Table) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  Ada Lovelace ", "Ada Lovelace"}, {"", std::nullopt},           {"SPEAKER 2", std::nullopt},
      {"speaker 4", "speaker 4"},          {"UNKNOWN SPEAKER", std::nullopt}, {"Unknown Soldier", "Unknown Soldier"},
      {"ada@example.com", std::nullopt},   {"@handle.name", "@handle.name"}, {"ada@localhost", "ada@localhost"},
      {"unassigned", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    const auto screened = screen_hint_candidate(name, attendee);
    EXPECT_EQ(screened ? std::optional(screened->phrase) : std::nullopt, expected) << name;
  }
  EXPECT_EQ(screen_hint_candidate(" ÉLodie ", attendee)->key, "élodie");
}

TEST(ShiftLineTimestamp, Table) {
  const std::tuple<const char*, double, std::optional<std::string>> cases[] = {
      {"[0:05] hello", 125.0, "[2:10] hello"},
      {"[1:7]    spaced", 0.0, "[1:07] spaced"},
      {"[0:00] x", 0.9, "[0:00] x"},
      {"[+1:+2] plus", 0.0, "[1:02] plus"},
      {"[1:05] hello", 60.0, "[2:05] hello"},
      {"[1:02:03] hours", 0.0, std::nullopt},
      {"[12] no colon", 0.0, std::nullopt},
      {"(0:05) parens", 0.0, std::nullopt},
      {"no stamp", 0.0, std::nullopt},
      {"[-1:05] negative", 0.0, std::nullopt},
      {"[+:05] lone plus", 0.0, std::nullopt},
  };
  for (const auto& [line, offset, expected] : cases) EXPECT_EQ(shift_line_timestamp(line, offset), expected) << line;
}

}  // namespace
}  // namespace orvane::transcribe
