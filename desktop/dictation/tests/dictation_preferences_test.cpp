// The dictation settings page's preferences: the snippet rules, the save's order (the
// core check, the snippets, the extra shortcuts, then one write), the clean-up that
// follows the writing style, the rollback of a save that failed, and the rows that
// answer the page (the dictionary suggestion taken once, the devices).
#include "orvane/desktop_dictation/dictation_preferences.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dictation/correction_slot.hpp"
#include "orvane/desktop_dictation/dictation_preference_rows.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_dictation::dictation_experience {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;
using Snippets = std::map<std::string, std::string>;

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(DictationSnippets, NamesAndTextsWithinTheirLimits) {
  const std::string name80(80, 'n');
  const std::pair<Snippets, bool> cases[] = {
      {{}, true},
      {{{name80, "ok"}}, true},
      {{{name80 + "n", "ok"}}, false},
      {{{"sig", std::string(8'192, 't')}}, true},
      {{{"sig", std::string(8'193, 't')}}, false},
      {{{"sig", ""}}, false},
      {{{"", "text"}}, false},
      {{{"sig ", "text"}}, false},
      {{{" sig", "text"}}, false},
      {{{"   ", "text"}}, false},
      {{{"two\nlines", "text"}}, false},
      {{{"back\rup", "text"}}, false},
      {{{std::string("nu\0l", 4), "text"}}, false},
      {{{"sig", std::string("nu\0l", 4)}}, false},
      // A line break in the text itself is what snippets are for.
      {{{"addr", "Main St\nSpringfield"}}, true},
      // Bytes, not characters: 40 two-byte letters fill the name, 41 are too many.
      {{{repeated("é", 40), "x"}}, true},
      {{{repeated("é", 41), "x"}}, false},
  };
  for (const auto& [snippets, valid] : cases)
    EXPECT_EQ(snippets_valid(snippets), valid) << (snippets.empty() ? "" : snippets.begin()->first);

  Snippets many;
  for (int i = 0; i < 128; ++i) many["s" + std::to_string(i)] = "t";
  EXPECT_TRUE(snippets_valid(many));
  many["one more"] = "t";
  EXPECT_FALSE(snippets_valid(many));
}

// The extra shortcuts as a facility would parse them: the hotkey is the text itself.
ExtraShortcutServices recorded_shortcuts(std::vector<std::string>& calls, std::optional<std::string> parse_error = {},
                                         std::vector<std::string> reconcile_errors = {}) {
  ExtraShortcutServices s;
  s.parse_enabled = [parse_error](const config::DictationExperience& e)
      -> std::expected<std::vector<ParsedExtraShortcut>, commands::DictationCommandError> {
    if (parse_error && (e.paste_last_enabled || e.history_shortcut_enabled))
      return std::unexpected(commands::DictationCommandError::ShortcutsRefused{*parse_error});
    std::vector<ParsedExtraShortcut> parsed;
    const auto id = [](const std::string& text) { return static_cast<std::uint32_t>(std::hash<std::string>{}(text)); };
    if (e.paste_last_enabled) parsed.push_back({id(e.paste_last_shortcut), 0});
    if (e.history_shortcut_enabled) parsed.push_back({id(e.history_shortcut), 1});
    return parsed;
  };
  s.reconcile = [&calls, errors = std::make_shared<std::vector<std::string>>(std::move(reconcile_errors))](
                    const config::DictationExperience& from,
                    const config::DictationExperience& to) -> std::expected<void, commands::DictationCommandError> {
    calls.push_back(std::string(from.paste_last_enabled ? "on" : "off") + ">" + (to.paste_last_enabled ? "on" : "off"));
    if (errors->empty()) return {};
    std::string error = errors->front();
    errors->erase(errors->begin());
    if (error.empty()) return {};
    return std::unexpected(commands::DictationCommandError::ShortcutsRefused{error});
  };
  s.clear_error = [&calls] { calls.push_back("clear"); };
  return s;
}

class SavePreferences : public ::testing::Test {
 protected:
  PreferencesServices services() {
    PreferencesServices s;
    s.settings = std::make_shared<const desktop_state::Settings>(path);
    s.shortcuts = recorded_shortcuts(calls, parse_error, reconcile_errors);
    s.emit_to_all = [this](std::string_view event, std::string_view payload) {
      emitted.emplace_back(event, payload);
    };
    s.model_ready = [](const config::Config&) { return true; };
    return s;
  }
  std::expected<void, commands::DictationCommandError> save(const Preferences& p) {
    return save_dictation_preferences(services(), p);
  }
  config::Config stored() { return config::Config::load_from(path); }

  TempDir home;
  fs::path path = home.path() / "config.toml";
  std::vector<std::string> calls;
  std::optional<std::string> parse_error;
  std::vector<std::string> reconcile_errors;
  std::vector<std::pair<std::string, std::string>> emitted;
};

TEST_F(SavePreferences, WritesTheExperienceSnippetsAndTheCleanupOfTheStyle) {
  write_text(path, "# mine\n[dictation]\nmodel = \"small\"\ncleanup_engine = \"rules\"\n");
  Preferences p;
  p.experience.writing_style = "literal";
  p.experience.dictionary = {{"pellum", "Pellum"}};
  p.snippets = {{"sig", "Best, Ana"}};
  ASSERT_TRUE(save(p));
  config::Config c = stored();
  EXPECT_EQ(c.dictation.cleanup_engine, "none");
  EXPECT_EQ(c.dictation.experience, p.experience);
  EXPECT_EQ(c.dictation.voice_snippets, p.snippets);
  EXPECT_EQ(c.dictation.model, "small");
  EXPECT_NE(read_text(path).find("# mine"), std::string::npos);
  EXPECT_EQ(emitted, (std::vector<std::pair<std::string, std::string>>{{"dictation:preferences-changed", "null"}}));
  // The page reads it back as it saved it.
  EXPECT_EQ(dictation_preferences(services()).experience.writing_style, "literal");

  for (const char* style : {"casual", "natural"}) {
    p.experience.writing_style = style;
    ASSERT_TRUE(save(p));
    EXPECT_EQ(stored().dictation.cleanup_engine, "rules") << style;
  }
}

TEST_F(SavePreferences, ARefusalWritesNothingAndTouchesNoShortcut) {
  write_text(path, "[dictation]\ncleanup_engine = \"rules\"\n");
  const std::string before = read_text(path);
  Preferences p;
  p.experience.writing_style = "fancy";
  EXPECT_EQ(save(p).error().text(), "Choose Natural, Casual, or Literal writing.");
  p.experience.writing_style = "casual";
  p.snippets = {{"sig ", "Best"}};
  EXPECT_EQ(save(p).error().text(), snippets_refusal);
  EXPECT_EQ(read_text(path), before);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(emitted.empty());
}

TEST_F(SavePreferences, AShortcutMovesToTheOtherActionOnlyAfterBeingDisabled) {
  Preferences p;
  p.experience.paste_last_enabled = true;
  ASSERT_TRUE(save(p));
  EXPECT_EQ(calls, (std::vector<std::string>{"off>on", "clear"}));

  // The same keys for recent dictations in the same save.
  Preferences moved;
  moved.experience.history_shortcut_enabled = true;
  moved.experience.history_shortcut = "CmdOrCtrl+Alt+V";
  calls.clear();
  EXPECT_EQ(save(moved).error().text(), shortcut_moved_refusal);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(stored().dictation.experience.paste_last_enabled);

  Preferences disabled;
  ASSERT_TRUE(save(disabled));
  ASSERT_TRUE(save(moved));
  EXPECT_EQ(stored().dictation.experience.history_shortcut, "CmdOrCtrl+Alt+V");
}

TEST_F(SavePreferences, AnInvalidStoredShortcutOrARefusedRegistrationBlocksTheSave) {
  Preferences on;
  on.experience.paste_last_enabled = true;
  ASSERT_TRUE(save(on));
  const std::string before = read_text(path);

  parse_error = "Choose a valid shortcut, such as CmdOrCtrl+Alt+V.";
  EXPECT_EQ(save(Preferences{}).error().text(), *parse_error);
  parse_error.reset();

  reconcile_errors = {"That shortcut is already in use."};
  EXPECT_EQ(save(Preferences{}).error().text(), "That shortcut is already in use.");
  EXPECT_EQ(read_text(path), before);
}

TEST_F(SavePreferences, AFailedWriteRollsTheRegistrationsBack) {
  // The settings file's folder is a file: nothing can be written there.
  write_text(home.path() / "blocked", "");
  path = home.path() / "blocked" / "config.toml";
  Preferences p;
  p.experience.paste_last_enabled = true;
  const auto failed = save(p);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("Could not save dictation preferences: ")) << failed.error().text();
  EXPECT_TRUE(failed.error().text().ends_with(". Shortcut rollback: restored")) << failed.error().text();
  EXPECT_EQ(calls, (std::vector<std::string>{"off>on", "clear", "on>off"}));
  EXPECT_TRUE(emitted.empty());

  calls.clear();
  reconcile_errors = {"", "Could not unregister the existing shortcut: gone"};
  const auto unrestored = save(p);
  ASSERT_FALSE(unrestored);
  EXPECT_TRUE(unrestored.error().text().ends_with(". Shortcut rollback: Could not unregister the existing shortcut: gone"))
      << unrestored.error().text();
}

TEST(DictationPreferenceRows, TheSuggestionIsTakenOnceAndANewDictationDropsIt) {
  dd::Rows rows;
  TempDir home;
  DictationPreferenceRowServices s;
  s.preferences.settings = std::make_shared<const desktop_state::Settings>(home.path() / "config.toml");
  s.devices.devices = [] { return std::vector<capture::DetailedInputDevice>{{"usb", "USB (48000Hz, 1 ch)"}}; };
  s.devices.sources = [] { return std::vector<capture::MicrophoneSource>{{"usb", "USB Microphone"}}; };
  s.devices.lid_closed = [] { return false; };
  bind_dictation_preference_rows(rows, s);
  const auto grants = *dd::Grants::parse(
      R"({"main": {"pages": ["index.html"], "events": [],
          "commands": ["cmd_pending_field_correction", "cmd_dictation_devices"]}})");
  dd::Managed managed;
  desktop_test_support::FakeInvoke invoke(rows, grants, managed);

  auto& slot = text_insertion::correction_slot();
  const std::uint64_t generation = text_insertion::begin_correction_generation();
  ASSERT_TRUE(text_insertion::store_correction_candidate(generation, {"pelum", "Pellum"}));
  EXPECT_EQ(invoke.answer("cmd_pending_field_correction", nlohmann::json::object()),
            dd::success(R"(["pelum","Pellum"])"));
  EXPECT_EQ(invoke.answer("cmd_pending_field_correction", nlohmann::json::object()), dd::success("null"));

  // A re-read still sleeping for an older dictation stores nothing.
  const std::uint64_t older = slot.begin_generation();
  ASSERT_TRUE(slot.store(older, {"pelum", "Pellum"}));
  const std::uint64_t newer = slot.begin_generation();
  EXPECT_FALSE(slot.generation_is_current(older));
  EXPECT_FALSE(slot.store(older, {"x", "y"}));
  EXPECT_TRUE(slot.generation_is_current(newer));
  EXPECT_EQ(slot.take(), std::nullopt);

  // With the "shared" default a dictation tries the recording's input, here the default.
  EXPECT_EQ(invoke.answer("cmd_dictation_devices", nlohmann::json::object()),
            dd::success(R"x({"entries":[{"name":"usb","label":"USB (48000Hz, 1 ch)"}],"lidClosed":false,)x"
                        R"x("candidates":[null]})x"));
}

}  // namespace
}  // namespace orvane::desktop_dictation::dictation_experience
