// vocabulary.toml records: defaults, enum forms, unknown keys, order and prompt views.
#include <gtest/gtest.h>

#include "orvane/transcribe/vocabulary_records.hpp"

namespace orvane::transcribe::vocabulary {
namespace {

// The reader's own message, which must come back as a parse failure.
std::string parse_message(const VocabularyError& error) {
  const auto* parse = std::get_if<VocabularyError::Parse>(&error.value);
  return parse != nullptr ? parse->message : "not a parse error: " + error.text();
}

std::string read_error(std::string_view text) {
  auto r = read_vocabulary(text);
  return r ? "ok" : parse_message(r.error());
}

TEST(VocabularyRecords, EmptyFilesAndDefaults) {
  EXPECT_EQ(read_vocabulary("")->entries.size(), 0u);
  EXPECT_EQ(read_vocabulary("other = 1\n[section]\nx = 2\n")->entries.size(), 0u);
  auto one = read_vocabulary("[[entries]]\ncanonical = \"Pellum\"\nunknown_key = [1, 2]\n");
  ASSERT_TRUE(one) << one.error().text();
  ASSERT_EQ(one->entries.size(), 1u);
  VocabularyEntry expected;
  expected.canonical = "Pellum";
  EXPECT_EQ(one->entries[0], expected);
}

TEST(VocabularyRecords, EnumFormsTable) {
  const std::pair<const char*, std::string> cases[] = {
      {"kind = \"person\"", "ok"},
      {"kind = { person = {} }", "ok"},
      {"kind = \"Person\"", "unknown variant `Person`, expected one of `person`, `organization`, `project`, `term`, `acronym`"},
      {"kind = {}", "wanted exactly 1 element, found 0 elements"},
      {"kind = 3", "wanted string or table"},
      {"source = \"speaker-confirmation\"", "ok"},
      {"scope = \"source-specific\"", "ok"},
      {"priority = \"urgent\"", "unknown variant `urgent`, expected one of `low`, `normal`, `high`"},
  };
  for (const auto& [line, expected] : cases) {
    const std::string error = read_error("[[entries]]\ncanonical = \"x\"\n" + std::string(line) + "\n");
    if (expected == "ok")
      EXPECT_EQ(error, "ok") << line;
    else
      EXPECT_NE(error.find(expected), std::string::npos) << line << " -> " << error;
  }
  EXPECT_NE(read_error("[[entries]]\ncanonical = \"a\"\ncanonical = \"b\"\n"), "ok");
}

TEST(VocabularyRecords, WrittenFileReadsBack) {
  VocabularyStore store;
  VocabularyEntry e;
  e.id = "1";
  e.kind = VocabularyKind::Acronym;
  e.canonical = "GDPR";
  e.misspellings = {"gdp r"};
  e.source = VocabularySource::Suggestion;
  e.notes = "law";
  store.entries = {e, VocabularyEntry{}};
  auto text = write_vocabulary(store);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_NE(text->find("[[entries]]"), std::string::npos);
  EXPECT_EQ(read_vocabulary(*text), store);
}

TEST(VocabularyRecords, OrderAndPromptViews) {
  VocabularyEntry term, acronym, alice, bob;
  term.canonical = "zeta";
  acronym.kind = VocabularyKind::Acronym;
  acronym.canonical = "API";
  alice.kind = bob.kind = VocabularyKind::Person;
  alice.canonical = "Alice";
  bob.canonical = "bob";
  EXPECT_TRUE(vocabulary_entry_order(acronym, term));
  EXPECT_FALSE(vocabulary_entry_order(term, acronym));
  EXPECT_TRUE(vocabulary_entry_order(alice, bob));

  VocabularyEntry long_one;
  long_one.canonical = std::string(100, 'c');
  for (int i = 0; i < 12; ++i) long_one.misspellings.push_back("m" + std::to_string(i));
  const auto view = vocabulary_prompt_entry(long_one);
  EXPECT_EQ(view["canonical"].get<std::string>().size(), 80u);
  EXPECT_EQ(view["known_misspellings"].size(), 8u);
  EXPECT_EQ(view.begin().key(), "canonical");

  VocabularyStore store;
  for (int i = 0; i < 40; ++i) store.entries.push_back(term);
  store.entries[2].source = VocabularySource::Suggestion;
  EXPECT_EQ(vocabulary_prompt_views(store, 32).size(), 31u);
}

TEST(VocabularyRecords, JsonFormKeepsFileOrderAndDropsOnlyEmptyMisspellings) {
  EXPECT_EQ(to_json(VocabularyStore{}).dump(), R"({"entries":[]})");
  VocabularyEntry bare;
  bare.id = "person-maren-holt";
  bare.kind = VocabularyKind::Person;
  bare.canonical = "Maren Holt";
  VocabularyEntry full = bare;
  full.kind = VocabularyKind::Acronym;
  full.aliases = {"MH"};
  full.misspellings = {"marin"};
  full.scope = VocabularyScope::SourceSpecific;
  full.priority = VocabularyPriority::High;
  full.source = VocabularySource::SpeakerConfirmation;
  full.notes = "n";
  full.created_at = "2026-03-01T09:30:00+01:00";
  EXPECT_EQ(to_json(VocabularyStore{{bare, full}}).dump(),
            R"({"entries":[)"
            R"({"id":"person-maren-holt","kind":"person","canonical":"Maren Holt","aliases":[],"scope":"global",)"
            R"("priority":"normal","source":"manual","notes":null,"created_at":null,"updated_at":null},)"
            R"({"id":"person-maren-holt","kind":"acronym","canonical":"Maren Holt","aliases":["MH"],)"
            R"("misspellings":["marin"],"scope":"source-specific","priority":"high",)"
            R"("source":"speaker-confirmation","notes":"n","created_at":"2026-03-01T09:30:00+01:00",)"
            R"("updated_at":null}]})");
}

}  // namespace
}  // namespace orvane::transcribe::vocabulary
