#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "orvane/dictation/polish_modes.hpp"

namespace orvane::dictation::dictation_polish {
namespace polish_modes_test {

using enum config::PolishMode;
using config::PolishDestination;

TEST(PolishDestinations, ApplicationsByIdentifierAndName) {
  struct Case {
    std::optional<std::string_view> name;
    std::optional<std::string_view> bundle;
    PolishDestination want;
  };
  const Case cases[] = {
      {"Mail", "com.apple.mail", PolishDestination::Email},
      {"Microsoft Outlook", std::nullopt, PolishDestination::Email},
      {std::nullopt, "com.microsoft.VSCode", PolishDestination::CodeEditor},
      {"Code", "code", PolishDestination::CodeEditor},  // Linux: class and application id
      {"PyCharm", "com.jetbrains.pycharm", PolishDestination::CodeEditor},
      {"X", "com.jetbrainsx", PolishDestination::Other},  // the fragment ends in a dot
      {"THINGS 3", "com.example.unlisted", PolishDestination::Notes},
      {"things 3 beta", "com.example.unlisted", PolishDestination::Other},  // whole names only
      {"X", "so.notion.idea", PolishDestination::Notes},                   // fragments anywhere
      {"obsidian", "md.obsidian", PolishDestination::Notes},
      {"gnome-terminal", "org.gnome.Terminal", PolishDestination::Other},  // terminals: their text mode
      {std::nullopt, std::nullopt, PolishDestination::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(infer_destination(c.name, c.bundle), c.want) << c.name.value_or("-") << " " << c.bundle.value_or("-");
  }
}

TEST(PolishDestinations, ModeForTarget) {
  config::PolishModeDefaults off;
  config::PolishModeDefaults on;
  on.enabled = true;
  config::PolishModeDefaults terminal_code = on;
  terminal_code.terminal = "code";
  struct Case {
    TextMode text_mode;
    std::string_view style;
    PolishDestination destination;
    const config::PolishModeDefaults* modes;
    std::optional<PolishMode> want;
  };
  const Case cases[] = {
      // Defaults: clean everywhere but terminals.
      {TextMode::email_document, "natural", PolishDestination::Email, &off, Clean},
      {TextMode::unknown, "natural", PolishDestination::Notes, &off, Clean},
      {TextMode::agent_prompt, "natural", PolishDestination::CodeEditor, &off, Clean},
      {TextMode::chat, "casual", PolishDestination::Email, &off, Clean},
      {TextMode::terminal_code, "natural", PolishDestination::Other, &off, std::nullopt},
      // Consulted per destination.
      {TextMode::email_document, "natural", PolishDestination::Email, &on, Formal},
      {TextMode::email_document, "natural", PolishDestination::Notes, &on, List},
      {TextMode::email_document, "natural", PolishDestination::CodeEditor, &on, Code},
      {TextMode::email_document, "natural", PolishDestination::Other, &on, Clean},
      {TextMode::chat, "natural", PolishDestination::Email, &on, Clean},
      {TextMode::terminal_code, "natural", PolishDestination::Other, &on, std::nullopt},  // "default"
      {TextMode::terminal_code, "natural", PolishDestination::Other, &terminal_code, Code},
      // A document never takes the terminal's entry.
      {TextMode::email_document, "natural", PolishDestination::Terminal, &terminal_code, Clean},
      // Only the exact word stops polishing.
      {TextMode::chat, "literal", PolishDestination::Other, &off, std::nullopt},
      {TextMode::chat, "Literal", PolishDestination::Other, &off, Clean},
      {TextMode::terminal_code, "literal", PolishDestination::Other, &terminal_code, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mode_for_target(c.text_mode, c.style, c.destination, *c.modes), c.want)
        << static_cast<int>(c.text_mode) << " " << c.style << " " << static_cast<int>(c.destination);
  }
}

TEST(PolishDestinations, ModeSettingsParsedLoosely) {
  config::PolishModeDefaults modes;
  modes.enabled = true;
  for (const auto& [entry, want] : {std::pair<std::string_view, std::optional<PolishMode>>{"  FORMAL ", Formal},
                                    {"formally", Clean},
                                    {"off", std::nullopt}}) {
    modes.email = entry;
    EXPECT_EQ(mode_for_target(TextMode::email_document, "natural", PolishDestination::Email, modes), want) << entry;
  }
  EXPECT_EQ(mode_name(Literal), "literal");
  EXPECT_EQ(mode_name(Code), "code");
}

}  // namespace polish_modes_test
}  // namespace orvane::dictation::dictation_polish
