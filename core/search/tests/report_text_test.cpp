// The text rules the reports compare by: phrases, terms, topic keys and owners.
#include <gtest/gtest.h>

#include "report_text.hpp"

namespace orvane::search {
namespace {

TEST(ReportText, PhrasesTermsAndTopicKeys) {
  struct Case {
    std::string_view text, phrase, term, topic;
  } cases[] = {
      {"Ship release-2.0 — NOW", "ship release 2 0 now", "ship release-2.0 — now", "ship release-2.0 now"},
      {"  Ship   Release-2.0 ", "ship release 2 0", "ship release-2.0", "ship release-2.0"},
      {"The Q3 roadmap, for the launch!", "the q3 roadmap for the launch", "the q3 roadmap, for the launch!",
       "q3 roadmap launch"},
      {"We should use it", "we should use it", "we should use it", "it"},
      {"Über Preise\u2003ENTSCHEIDEN", "Über preise entscheiden", "Über preise entscheiden", "über preise entscheiden"},
      {"one two three four five", "one two three four five", "one two three four five", "one two three four"},
      {"!!! ... --", "", "!!! ... --", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_phrase(c.text), c.phrase);
    EXPECT_EQ(normalize_term(c.text), c.term);
    EXPECT_EQ(topic_key(c.text), c.topic);
  }
}

TEST(ReportText, OwnersResolveThroughConfidentLabelsOnly) {
  const std::vector<note::markdown::SpeakerAttribution> map = {
      {"SPEAKER_1", "Early", note::markdown::AttributionConfidence::High, "llm"},
      {"SPEAKER_1", "Host", note::markdown::AttributionConfidence::High, "llm"},
      {"SPEAKER_2", "Guess", note::markdown::AttributionConfidence::Medium, "llm"},
  };
  const SpeakerLabelMap labels = speaker_label_map(map);
  struct Case {
    std::optional<std::string> label;
    ResolvedIdentity expected;
  } cases[] = {
      {"  SPEAKER_1 ", {"Host", "SPEAKER_1", "speaker_map"}},
      {"SPEAKER_2", {"SPEAKER_2", std::nullopt, std::nullopt}},
      {"Guest", {"Guest", std::nullopt, std::nullopt}},
      {"   ", {}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_identity(c.label, labels), c.expected) << c.label.value_or("(none)");

  const ResolvedIdentity host{"Host", "SPEAKER_1", "speaker_map"};
  EXPECT_TRUE(identity_matches(host, "hos"));
  EXPECT_TRUE(identity_matches(host, "speaker_1"));
  EXPECT_FALSE(identity_matches(host, "guest"));
  EXPECT_FALSE(identity_matches({}, ""));
}

}  // namespace
}  // namespace orvane::search
