// The small records of the language, device, vocabulary and capture screens as the pages
// read them.
#include "orvane/desktop_state/list_records.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_main/command_answers.hpp"

namespace orvane::desktop_main::commands {
namespace {

TEST(ListRecords, TheLanguageListsTellingRows) {
  const std::vector<LanguageOption> languages = language_options();
  ASSERT_EQ(languages.size(), 100u);
  EXPECT_EQ(json::dump(json::write(languages.front())), R"({"code":"af","name":"Afrikaans","native":"Afrikaans"})");
  EXPECT_EQ(languages.back().code, "yo");
  const struct {
    const char* code;
    const char* name;
    const char* native;
  } rows[] = {{"en", "English", "English"},     {"es", "Spanish", "Español"},
              {"yue", "Cantonese", "粵語"},      {"zh", "Chinese", "中文"},
              {"jw", "Javanese", "Basa Jawa"},  {"haw", "Hawaiian", "ʻŌlelo Hawaiʻi"},
              {"no", "Norwegian", "Norsk"},     {"nn", "Norwegian Nynorsk", "Nynorsk"}};
  for (const auto& row : rows) {
    const auto found = std::ranges::find(languages, std::string(row.code), &LanguageOption::code);
    ASSERT_NE(found, languages.end()) << row.code;
    EXPECT_EQ(found->name, row.name) << row.code;
    EXPECT_EQ(found->native, row.native) << row.code;
  }
}

TEST(ListRecords, MicrophoneEntriesAreValuesWithSortedKeys) {
  EXPECT_EQ(desktop_state::commands::microphone_entries_value(
                {{"alsa_input.usb-Yeti", "Yeti Stereo Microphone"}, {"default", "System default"}})
                .dump(),
            R"([{"label":"Yeti Stereo Microphone","name":"alsa_input.usb-Yeti"},)"
            R"({"label":"System default","name":"default"}])");
  EXPECT_EQ(desktop_state::commands::microphone_entries_value({}).dump(), "[]");
}

TEST(ListRecords, VocabularyTermsAsOneList) {
  const std::vector<transcribe::vocabulary::VocabularyTermView> terms = {
      {"t1", "Pellum", {}, {}, true}, {"t2", "Kubernetes", {"cube earnest"}, {"k8s"}, false}};
  EXPECT_EQ(json::dump(desktop_state::commands::vocabulary_terms_json(terms)),
            R"([{"id":"t1","canonical":"Pellum","variants":[],"kept":[],"added_here":true},)"
            R"({"id":"t2","canonical":"Kubernetes","variants":["cube earnest"],"kept":["k8s"],"added_here":false}])");
  EXPECT_EQ(json::dump(desktop_state::commands::vocabulary_terms_json({})), "[]");
}

TEST(ListRecords, CaptureLevelsWithoutACallSourceCarryNull) {
  EXPECT_EQ(json::dump(json::write(desktop_state::commands::CaptureLevels{true, 42, std::nullopt, true, false})),
            R"({"recording":true,"mic":42,"call":null,"micLive":true,"callLive":false})");
  EXPECT_EQ(json::dump(json::write(desktop_state::commands::CaptureLevels{true, 0, 0, false, true})),
            R"({"recording":true,"mic":0,"call":0,"micLive":false,"callLive":true})");
}

}  // namespace
}  // namespace orvane::desktop_main::commands
