// The settings commands' small value rules, each a table: the strict boolean, the
// shortcut choices, list membership, comma lists, trimmed texts, the consent basis and
// the clean-up a writing style and target call for.
#include "orvane/desktop_main/setting_values.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "orvane/base/text/comma_list.hpp"
#include "orvane/config/config.hpp"
#include "orvane/platform/clipboard_board.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_main::commands {
namespace {

using Kind = dictation::DictationTargetKind;
using Strings = std::vector<std::string>;

TEST(SettingValues, OnlyExactTrueAndFalseAreBooleans) {
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"true", true}, {"false", false}, {"True", std::nullopt}, {"true ", std::nullopt},
      {" false", std::nullopt}, {"1", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_bool_setting(text), value) << text;
}

TEST(SettingValues, AShortcutMustBeOneOfItsCommandsChoices) {
  EXPECT_EQ(validate_choice("CmdOrCtrl+Shift+K", palette_shortcut_choices), "CmdOrCtrl+Shift+K");
  EXPECT_EQ(validate_choice("CmdOrCtrl+Shift+Space", palette_shortcut_choices).error().text(),
            "Unsupported shortcut: CmdOrCtrl+Shift+Space. Choose one of: Ctrl + Shift + K, Ctrl + Shift + O, "
            "Ctrl + Shift + U");
  // Exactly: no other spelling of the same keys.
  EXPECT_FALSE(validate_choice("cmdorctrl+shift+k", palette_shortcut_choices));
  for (const ChoiceTable* table :
       {&recording_hotkey_choices, &live_shortcut_choices, &palette_shortcut_choices, &dictation_shortcut_choices})
    for (const ChoiceRow& row : *table) EXPECT_TRUE(validate_choice(row.value, *table)) << row.value;
  EXPECT_EQ(validate_choice("CmdOrCtrl+Alt+L", live_shortcut_choices), "CmdOrCtrl+Alt+L");
  EXPECT_EQ(shortcut_choices(dictation_shortcut_choices)[1],
            (ShortcutChoice{"CmdOrCtrl+Alt+Space", "Ctrl + Alt + Space"}));
}

TEST(SettingValues, ListsAndTexts) {
  const std::tuple<Strings, bool, Strings> membership[] = {
      {{"zoom", "google-meet", "teams", "google-meet"}, true, {"zoom", "teams", "google-meet"}},
      {{"zoom", "google-meet"}, false, {"zoom"}},
      {{}, true, {"google-meet"}},
      {{"zoom"}, false, {"zoom"}},
  };
  for (auto [list, include, expected] : membership) {
    set_list_membership(list, "google-meet", include);
    EXPECT_EQ(list, expected);
  }

  const std::pair<const char*, Strings> commas[] = {
      {"ana@example.com,, bo@example.com ,", {"ana@example.com", "bo@example.com"}},
      {" , ,", {}},
      {"one", {"one"}},
  };
  for (const auto& [text, pieces] : commas) EXPECT_EQ(base::text::split_comma_list(text), pieces) << text;

  EXPECT_EQ(non_empty_trimmed("  Ana Ruiz \n"), "Ana Ruiz");
  EXPECT_EQ(non_empty_trimmed(" \t "), std::nullopt);
}

TEST(SettingValues, AConsentBasisOfSpacesClearsTheDefault) {
  using Basis = std::optional<std::string>;
  const std::pair<const char*, Basis> cases[] = {
      {"   ", std::nullopt}, {" verbal_all_parties ", "verbal_all_parties"}, {"na", "na"}};
  for (const auto& [text, basis] : cases) {
    const auto read = parse_consent_basis(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, basis) << text;
  }
  EXPECT_FALSE(parse_consent_basis("shouted"));
}

TEST(SettingValues, TheWritingStyleDecidesTheCleanupButTerminalsKeepWhatWasSaid) {
  const std::tuple<Kind, const char*, const char*> cases[] = {
      {Kind::chat, "casual", "rules"},         {Kind::email_document, "natural", "rules"},
      {Kind::unknown, "casual", "rules"},      {Kind::terminal_code, "casual", "none"},
      {Kind::terminal_code, "literal", "none"}, {Kind::agent_prompt, "literal", "none"},
      {Kind::chat, "literal", "none"},
  };
  for (const auto& [kind, style, cleanup] : cases) {
    config::Config c;
    c.dictation.cleanup_engine = "whatever";
    apply_writing_mode(c, kind, style);
    EXPECT_EQ(c.dictation.experience.writing_style, style);
    EXPECT_EQ(c.dictation.cleanup_engine, cleanup) << static_cast<int>(kind) << " " << style;
  }
}

// What another client of the display gets from the clipboard as text.
std::optional<std::string> clipboard_text() {
  auto reader = platform::clipboard::open_board();
  if (!reader) return std::nullopt;
  auto saved = (*reader)->snapshot();
  if (!saved) return std::nullopt;
  for (const auto& pair : *saved)
    if (pair.type == platform::clipboard::text_type) return pair.data;
  return std::nullopt;
}

TEST(SettingValues, ACopyIsOnTheClipboardForOtherApplications) {
  test_support::Xvfb display;
  ASSERT_TRUE(pbcopy("Dear Ana,\nsee you at 9."));
  EXPECT_EQ(clipboard_text(), "Dear Ana,\nsee you at 9.");
  ASSERT_TRUE(pbcopy(""));
  EXPECT_EQ(clipboard_text(), "");
}

}  // namespace
}  // namespace orvane::desktop_main::commands
