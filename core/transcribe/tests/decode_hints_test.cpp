// Decode hints, hint screening and line re-timing, as tables.
#include <gtest/gtest.h>

#include "orvane/transcribe/decode_hints.hpp"
#include "orvane/transcribe/decode_hints_json.hpp"
#include "orvane/base/json/nlohmann.hpp"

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

namespace orvane::transcribe {
namespace {

TEST(DecodeHintsExtension, AppendsToTheRequestedListsAndAdmitsAfresh) {
  const DecodeHints built = DecodeHints::with_language(
      DecodeHints::from_typed_candidates({{"Dana Smith", DecodeHintOrigin{Kind::Identity}}},
                                         {{"Acme Corp", DecodeHintOrigin{Kind::Organization}}}),
      "de");
  const DecodeHints same = DecodeHints::with_additional_candidates(built, {}, {});
  EXPECT_EQ(same.candidates, built.candidates);
  EXPECT_EQ(same.phrases, built.phrases);
  EXPECT_EQ(same.secondary_phrases, built.secondary_phrases);
  EXPECT_EQ(same.language, std::optional<std::string>("de"));

  // An extra that repeats a built phrase is admitted once, under both origins.
  const DecodeHints extended =
      DecodeHints::with_additional_candidates(built, {"Project Zephyr", "dana smith"}, {"Quarterly Review"});
  EXPECT_EQ(built.candidates.size(), 1u);
  ASSERT_EQ(extended.candidates.size(), 3u);
  EXPECT_EQ(extended.candidates[2], (DecodeHintCandidate{"dana smith", DecodeHintOrigin{}}));
  EXPECT_EQ(admitted(extended.phrases), (std::vector<std::string>{"Dana Smith", "Project Zephyr"}));
  EXPECT_EQ(extended.phrases[0].origins, (std::vector<DecodeHintOrigin>{DecodeHintOrigin{Kind::Identity}, unknown}));
  EXPECT_EQ(admitted(extended.secondary_phrases), (std::vector<std::string>{"Acme Corp", "Quarterly Review"}));
  EXPECT_EQ(extended.language, std::optional<std::string>("de"));
}

}  // namespace
}  // namespace orvane::transcribe

namespace orvane::transcribe {
namespace {

TEST(DecodeHintJson, OriginsCandidatesAndAdmittedHints) {
  using vocabulary::VocabularySource;
  const std::vector<std::pair<DecodeHintOrigin, std::string>> forms = {
      {DecodeHintOrigin{Kind::Unknown}, R"({"kind":"unknown"})"},
      {DecodeHintOrigin{Kind::Identity}, R"({"kind":"identity"})"},
      {DecodeHintOrigin{Kind::Attendee}, R"({"kind":"attendee"})"},
      {DecodeHintOrigin{Kind::Organization}, R"({"kind":"organization"})"},
      {DecodeHintOrigin{Kind::Context}, R"({"kind":"context"})"},
      {DecodeHintOrigin::vocabulary(VocabularySource::Calendar), R"({"kind":"vocabulary","source":"calendar"})"},
      {DecodeHintOrigin::vocabulary(VocabularySource::SpeakerConfirmation),
       R"({"kind":"vocabulary","source":"speaker-confirmation"})"},
      {DecodeHintOrigin{Kind::DictionaryTarget}, R"({"kind":"dictionaryTarget"})"},
  };
  for (const auto& [origin, text] : forms) {
    EXPECT_EQ(json::dump(json::write(origin)), text);
    EXPECT_EQ(json::read<DecodeHintOrigin>(text), origin) << text;
  }
  const AdmittedDecodeHint hint{"Acme", {DecodeHintOrigin{Kind::Organization}, forms[5].first}};
  EXPECT_EQ(json::dump(json::write(hint)),
            R"({"phrase":"Acme","origins":[{"kind":"organization"},{"kind":"vocabulary","source":"calendar"}]})");
  EXPECT_EQ(json::read<AdmittedDecodeHint>(json::dump(json::write(hint))), hint);
  const DecodeHintCandidate candidate{"Dana", DecodeHintOrigin{Kind::Attendee}};
  EXPECT_EQ(json::dump(json::write(candidate)), R"({"phrase":"Dana","origin":{"kind":"attendee"}})");
}

TEST(DecodeHintJson, OriginReadingRules) {
  EXPECT_EQ(json::read<DecodeHintOrigin>(R"({"extra": [1, 2], "kind": "context"})"), DecodeHintOrigin{Kind::Context});
  EXPECT_EQ(json::read<DecodeHintOrigin>(R"({"source": "import", "kind": "vocabulary"})"),
            DecodeHintOrigin::vocabulary(vocabulary::VocabularySource::Import));
  for (std::string_view bad : {R"({"kind": "vocabulary"})", R"({"kind": "Context"})", R"({"source": "manual"})",
                               R"({"kind": "vocabulary", "source": "Calendar"})", R"("context")"}) {
    EXPECT_FALSE(json::read<DecodeHintOrigin>(bad).has_value()) << bad;
  }
  const auto missing = json::read<DecodeHintOrigin>(R"({"kind": "vocabulary"})");
  EXPECT_NE(missing.error().message.find("missing field `source`"), std::string::npos) << missing.error().message;
  const auto capital = json::read<DecodeHintOrigin>(R"({"kind": "Context"})");
  EXPECT_NE(capital.error().message.find("dictionaryTarget"), std::string::npos) << capital.error().message;
}

}  // namespace
}  // namespace orvane::transcribe
