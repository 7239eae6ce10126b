// The suggestion rules as one table: which attendees and phrases a note offers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "orvane/transcribe/vocabulary_suggestions.hpp"

namespace orvane::transcribe::vocabulary {
namespace {

std::string note_of(const std::string& attendees, const std::string& body) {
  return "---\ntitle: T\ntype: meeting\ndate: 2025-03-04T09:30:00+01:00\nattendees: [" + attendees + "]\n---\n" + body;
}

struct SuggestCase {
  const char* what;
  std::string note;
  std::vector<std::string> known;  // canonical forms already in the vocabulary
  std::vector<std::pair<std::string, std::uint64_t>> expected;
};

TEST(VocabularySuggestions, EdgeCases) {
  const std::string thrice_holt = "Holt Labs shipped. Holt Labs again. Holt Labs won. Maren spoke. Maren agreed. Maren left.\n";
  const std::vector<SuggestCase> cases = {
      {"name before an address; a repeat once",
       note_of("\"Maren Holt (maren@holt.example)\", Maren Holt, \" ;Bo Li- \"", ""),
       {},
       {{"Maren Holt", 1}, {"Bo Li", 1}}},
      {"an alias in other case and spacing is known", note_of("maren   HOLT", ""), {"Maren Holt"}, {}},
      {"a proposed attendee's words stop phrases", note_of("Maren Holt", thrice_holt), {}, {{"Maren Holt", 1}, {"Holt Labs", 3}}},
      {"fillers never start or extend; sentence starters only at word 0",
       note_of("", "Monday Thanks Yeah. We saw Project Next Gen. So Project Next Gen works. The Cat. The Cat.\n"),
       {},
       {{"Project Next Gen", 2}}},
      {"acronyms, speaker labels and lower-case words break phrases",
       note_of("", "Alpha NASA Beta. Alpha NASA Beta. SPEAKER_1 Gamma. Gamma and Delta. Delta\n"),
       {},
       {{"Alpha", 2}, {"Beta", 2}, {"Delta", 2}, {"Gamma", 2}}},
      {"three bytes or once is never enough", note_of("", "Bob Bob Bob. Kestrel.\n"), {}, {}},
      {"headings and bullets are skipped", note_of("", "# Orion Plan\n- Orion Plan\n* Orion Plan\n-Orion Plan\n"), {}, {}},
      {"equal counts in byte order", note_of("", "Zeta x. Zeta x. Beta x. Beta x. beta x. Alpha x. Alpha x. Alpha x.\n"),
       {},
       {{"Alpha", 3}, {"Beta", 2}, {"Zeta", 2}}},
      {"case counts apart", note_of("", "Orion Plan. Orion PLan x. Orion Plan.\n"), {}, {{"Orion Plan", 2}}},
      {"no front matter still gives phrases", "Kestrel Way. Kestrel Way.\n", {}, {{"Kestrel Way", 2}}},
  };
  for (const SuggestCase& c : cases) {
    VocabularyStore store;
    for (const std::string& form : c.known) {
      VocabularyEntry entry;
      entry.canonical = "Someone";
      entry.aliases = {form};
      store.entries.push_back(entry);
    }
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const VocabularySuggestion& s : vocabulary_suggestions(c.note, store)) got.emplace_back(s.canonical, s.count);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(VocabularySuggestions, AttendeesFirstThenTheTopFivePhrasesUpToTwenty) {
  std::string attendees, body;
  for (int i = 0; i < 15; ++i) attendees += (i ? ", Person" : "Person") + std::string(1, char('A' + i)) + " Zed";
  for (int i = 0; i < 12; ++i)
    for (int n = 0; n < 2 + i; ++n) body += "Topic" + std::string(1, char('A' + i)) + " x. ";
  const auto got = vocabulary_suggestions(note_of(attendees, body + "\n"), {});
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got[14].canonical, "PersonO Zed");
  EXPECT_EQ(got[15].canonical, "TopicL");
  EXPECT_EQ(got[15].count, 13u);
  EXPECT_EQ(got[19].canonical, "TopicH");
  EXPECT_EQ(got[19].kind, "term");
  EXPECT_EQ(to_json(got[0]).dump(),
            R"({"canonical":"PersonA Zed","kind":"person","aliases":[],"reason":"attendee not in vocabulary","count":1})");
}

}  // namespace
}  // namespace orvane::transcribe::vocabulary
