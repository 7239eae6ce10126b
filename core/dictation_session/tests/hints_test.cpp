// The names a saved dictation is decoded again with.
#include "orvane/dictation_session/hints.hpp"

#include <gtest/gtest.h>

#include "orvane/test_support/env.hpp"

namespace orvane::dictation_session {
namespace hints_tests {

namespace fs = std::filesystem;

TEST(DictationHintTermsTest, TermsAreTrimmedDeduplicatedAndBounded) {
  std::vector<std::string> terms;
  push_hint_term(terms, "  Zod Divuv ", false);
  push_hint_term(terms, "zod divuv", false);   // ASCII case aside: the same
  push_hint_term(terms, "ZOD DIVUV", false);   // also the same bytes folded
  push_hint_term(terms, "ÉMILE", false);
  push_hint_term(terms, "émile", false);        // only ASCII folds: a second term
  push_hint_term(terms, "jane-doe", true);
  push_hint_term(terms, "Jane-Doe", true);
  push_hint_term(terms, "josé-ñúñez", true);
  push_hint_term(terms, "--", true);
  push_hint_term(terms, std::string(81, 'a'), false);
  push_hint_term(terms, std::string(80, 'b'), false);
  EXPECT_EQ(terms, (std::vector<std::string>{"Zod Divuv", "ÉMILE", "émile", "Jane Doe", "Jane-Doe", "José Ñúñez",
                                             "--", std::string(80, 'b')}));
  for (int i = 0; terms.size() < 64; ++i) push_hint_term(terms, "n" + std::to_string(i), false);
  push_hint_term(terms, "one too many", false);
  EXPECT_EQ(terms.size(), 64u);
  EXPECT_NE(terms.back(), "one too many");
}

TEST(DictationHintTermsTest, TheDaysEventsAndNotesGiveTheirPeople) {
  test_support::TempDir tmp;
  test_support::ScopedEnv tz{"TZ", "UTC"};
  const fs::path cache = tmp.path() / "calendar-cache.json";
  // The desktop's saved feed, read by its own reader.
  test_support::write_text(cache, R"({"version":1,"saved_at":"2025-03-04T08:00:00Z","accounts":["a"],
    "calendars":[],"events":[
    {"title":"t","minutes_until":0,"start":"2025-03-04T09:30:00Z","attendees":["Zod Divuv"]},
    {"title":"t","minutes_until":0,"start":"2025-03-04 09:30","attendees":["Ann Lee"]},
    {"title":"t","minutes_until":0,"start":"2025-03-04","attendees":["Bo Ek"]},
    {"title":"t","minutes_until":0,"start":"2025-03-05T00:30:00+02:00","attendees":["Late Night"]},
    {"title":"t","minutes_until":0,"start":"2025-03-045","attendees":["Not Today"]}]})");
  const fs::path notes = tmp.path() / "notes";
  fs::create_directories(notes);
  test_support::write_text(notes / "2025-03-04-standup.md",
                      "---\nattendees:\n  - zod divuv\n  - Cy Pu\npeople:\n  - dee-ro\n  - label: Eva Ma\n"
                      "entities:\n  people:\n    - label: Fay Ko\n---\nbody\n");
  test_support::write_text(notes / "standup-2025-03-04.md", "---\nattendees: [Wrong Name]\n---\n");
  test_support::write_text(notes / "2025-03-04.txt", "---\nattendees: [Wrong Name]\n---\n");
  test_support::write_text(notes / "2025-03-04-broken.md", "---\nattendees: [unclosed\n---\n");
  const auto terms = reprocess_hint_terms(cache, notes, "2025-03-04");
  EXPECT_EQ(terms, (std::vector<std::string>{"Zod Divuv", "Ann Lee", "Bo Ek", "Late Night", "Cy Pu", "Dee Ro",
                                             "Eva Ma", "Fay Ko"}));
  EXPECT_TRUE(reprocess_hint_terms(tmp.path() / "absent.json", tmp.path() / "absent", "2025-03-04").empty());
  // A file that is not a saved feed gives no names, and stays where it is.
  const fs::path foreign = tmp.path() / "foreign.json";
  test_support::write_text(foreign, R"({"events":[{"start":"2025-03-04T09:30:00Z","attendees":["Zod Divuv"]}]})");
  EXPECT_TRUE(reprocess_hint_terms(foreign, tmp.path() / "absent", "2025-03-04").empty());
  EXPECT_TRUE(fs::exists(foreign));
}

TEST(DictationHintTermsTest, OnlyTheExactNoneTurnsTheHintsOff) {
  config::Config config;
  config.dictation.experience.dictionary = {{"pell um", "Pellum"}};
  const std::vector<std::string> terms{"Zod Divuv"};
  config.dictation.cleanup_engine = "none";
  EXPECT_TRUE(reprocess_decode_hints(config, nullptr, terms).prompt_phrases().empty());
  config.dictation.cleanup_engine = "None";
  const auto phrases = reprocess_decode_hints(config, nullptr, terms).prompt_phrases();
  ASSERT_FALSE(phrases.empty());
  EXPECT_EQ(phrases.front(), "Pellum");
  EXPECT_NE(std::ranges::find(phrases, "Zod Divuv"), phrases.end());
}

}  // namespace hints_tests
}  // namespace orvane::dictation_session
