// The dictation settings page's records: the save argument read as the page sends it
// (every absent experience key defaulted, types checked, one faulty rule failing the
// whole argument) and the preferences reply built from the stored settings.
#include "orvane/desktop_dictation/dictation_experience.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop_dictation::dictation_experience {
namespace {

// The outcome of reading an argument value: "ok" or the reader's text.
std::string outcome(std::string_view value) {
  const auto read = json::read_value<Preferences>(nlohmann::json::parse(value));
  return read ? "ok" : read.error().text();
}

TEST(DictationPreferences, ReadingAnArgument) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"experience":{},"snippets":{}})", "ok"},
      {R"({"experience":{"clipboard_restore_delay_ms":-1},"snippets":{}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"experience":{"clipboard_restore_delay_ms":250.0},"snippets":{}})",
       "invalid type: floating point `250.0`, expected u64"},
      {R"({"experience":{"microphones":null},"snippets":{}})", "invalid type: null, expected a sequence"},
      {R"({"experience":{"writing_style":null},"snippets":{}})", "invalid type: null, expected a string"},
      {R"({"experience":{"dictionary":{"pellum":7}},"snippets":{}})", "invalid type: integer `7`, expected a string"},
      {R"({"experience":{"target_rules":[{"target":"app:Mail","mode":"chat"}]},"snippets":{}})",
       "missing field `style`"},
      {R"({"experience":{"target_rules":[{"style":"casual"}]},"snippets":{}})", "missing field `target`"},
      {R"({"experience":null,"snippets":{}})", "invalid type: null, expected struct DictationExperience"},
      {R"({"experience":{},"snippets":null})", "invalid type: null, expected a map"},
      {R"({"experience":{},"snippets":{"sig":false}})", "invalid type: boolean `false`, expected a string"},
      {"{}", "missing field `experience`"},
      {R"({"experience":{}})", "missing field `snippets`"},
      // A wrong value is reported before a missing key.
      {R"({"experience":{"paste_last_enabled":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"experience":{"theme":"dark"},"snippets":{},"version":2})", "ok"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(outcome(value), expected) << value;
}

TEST(DictationPreferences, EmptyObjectsAreTheTwelveDefaultsAndNoSnippets) {
  const auto read = json::read_value<Preferences>(nlohmann::json::parse(R"({"experience":{},"snippets":{}})"));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->experience, config::DictationExperience{});
  EXPECT_TRUE(read->snippets.empty());
  EXPECT_EQ(json::dump(json::write(read->experience)),
            R"({"context_enabled":true,"writing_style":"natural","target_rules":[],"dictionary":{},)"
            R"("microphone_mode":"shared","microphones":[],"include_virtual_microphones":false,)"
            R"("clipboard_restore_delay_ms":500,"paste_last_enabled":false,"paste_last_shortcut":"CmdOrCtrl+Alt+V",)"
            R"("history_shortcut_enabled":false,"history_shortcut":"CmdOrCtrl+Alt+D"})");
}

TEST(DictationPreferences, GivenKeysAreKeptAndTheOthersDefaulted) {
  const auto read = json::read_value<Preferences>(nlohmann::json::parse(
      R"({"snippets":{"sig":"Best, Ana"},"experience":{"microphones":["USB","Built-in"],)"
      R"("target_rules":[{"style":"literal","mode":"terminal_code","target":"app:Terminal"}],)"
      R"("clipboard_restore_delay_ms":0}})"));
  ASSERT_TRUE(read) << read.error().text();
  config::DictationExperience expected;
  expected.microphones = {"USB", "Built-in"};
  expected.target_rules = {{"app:Terminal", "terminal_code", "literal"}};
  expected.clipboard_restore_delay_ms = 0;
  EXPECT_EQ(read->experience, expected);
  EXPECT_EQ(read->snippets, (std::map<std::string, std::string>{{"sig", "Best, Ana"}}));
}

TEST(DictationPreferences, AFaultyArgumentNamesPreferences) {
  const desktop_dispatch::Payload payload =
      nlohmann::json::parse(R"({"preferences":{"experience":{"target_rules":[{"target":"t","mode":"m"}]}}})");
  const desktop_dispatch::Managed managed;
  const desktop_dispatch::Invoke invoke{"cmd_save_dictation_preferences", payload, "main", managed};
  const auto read = desktop_dispatch::key<Preferences>("preferences").read(invoke);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(),
            "invalid args `preferences` for command `cmd_save_dictation_preferences`: missing field `style`");
}

TEST(DictationPreferencesReply, TheStoredSettingsWithTheModelAndItsCheck) {
  config::Config config;
  config.dictation.cleanup_engine = "off";
  config.dictation.backend = "parakeet";
  config.dictation.experience.writing_style = "casual";
  config.dictation.experience.target_rules = {{"app:Mail", "chat", "casual"}};
  config.dictation.experience.dictionary = {{"pellum", "Pellum"}, {"ana", "Ana"}};
  config.dictation.voice_snippets = {{"sig", "Best, Ana"}, {"addr", "Main St"}};
  EXPECT_EQ(json::dump(json::write(preferences_reply(config, true))),
            R"({"experience":{"context_enabled":true,"writing_style":"literal",)"
            R"("target_rules":[{"target":"app:Mail","mode":"chat","style":"casual"}],)"
            R"("dictionary":{"ana":"Ana","pellum":"Pellum"},"microphone_mode":"shared","microphones":[],)"
            R"("include_virtual_microphones":false,"clipboard_restore_delay_ms":500,"paste_last_enabled":false,)"
            R"("paste_last_shortcut":"CmdOrCtrl+Alt+V","history_shortcut_enabled":false,)"
            R"("history_shortcut":"CmdOrCtrl+Alt+D"},"snippets":{"addr":"Main St","sig":"Best, Ana"},)"
            R"("model":{"name":"tdt-600m","ready":true}})");
}

TEST(DictationPreferencesReply, OnlyASwitchedOffCleanupShowsAsLiteral) {
  const std::pair<const char*, const char*> cases[] = {
      {"off", "literal"}, {"none", "literal"}, {"rules", "casual"}, {"Off", "casual"}, {"", "casual"}};
  for (const auto& [engine, style] : cases) {
    config::Config config;
    config.dictation.cleanup_engine = engine;
    config.dictation.experience.writing_style = "casual";
    const DictationPreferencesReply reply = preferences_reply(config, false);
    EXPECT_EQ(reply.experience.writing_style, style) << engine;
    // Any other backend names the dictation model.
    EXPECT_EQ(reply.model.name, "base");
    EXPECT_FALSE(reply.model.ready);
  }
}

}  // namespace
}  // namespace orvane::desktop_dictation::dictation_experience
