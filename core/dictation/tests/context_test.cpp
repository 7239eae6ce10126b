#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/dictation/context.hpp"

namespace orvane::dictation::dictation_context {
namespace context_test {

using Kind = DictationTargetKind;

TEST(TargetContext, PermitsContext) {
  struct Case {
    std::string_view role, subrole, description, input_type;
    bool is_protected, in_browser, permitted;
  };
  const Case cases[] = {
      {"AXTextArea", "", "", "", false, false, true},
      {"AXTextField", "", "", "", false, false, true},
      {"AXTextField", "", "", "", false, true, false},
      {"AXTextArea", "", "", "", false, true, true},
      {"AXComboBox", "", "", "", false, false, false},
      {"axtextarea", "", "", "", false, false, false},
      {"AXTextArea", "", "", "", true, false, false},
      {"AXTextArea", "", "Search messages text area", "", false, false, false},
      {"AXTextArea", "", "", "tel", false, false, true},
      {"AXTextArea", "spinner", "", "", false, false, false},  // holds "pin"
      {"AXTextField", "AXSecureTextField", "", "", false, false, false},
      {"AXTextArea", "", "", "URL", false, false, false},
      {"AXTextArea", "", "Message body", "", false, false, true},
  };
  for (const Case& c : cases) {
    const ContextFieldMetadata field{c.role, c.subrole, c.description, c.input_type, c.is_protected, c.in_browser};
    EXPECT_EQ(field.permits_context(), c.permitted)
        << c.role << " '" << c.subrole << "' '" << c.description << "' '" << c.input_type << "'";
  }
}

TEST(TargetContext, CursorContext) {
  // U+1F600 is two UTF-16 units; "é" one.
  const std::string text = "caf\u00e9 \U0001F600 ok";
  EXPECT_EQ(cursor_context_utf16(text, 5, 2), (CursorContext{"caf\u00e9 ", "\U0001F600", " ok"}));
  EXPECT_EQ(cursor_context_utf16(text, 6, 0), std::nullopt);  // between the emoji's halves
  EXPECT_EQ(cursor_context_utf16(text, 5, 1), std::nullopt);
  EXPECT_EQ(cursor_context_utf16(text, 10, 0), (CursorContext{text, "", ""}));  // the caret at the end
  EXPECT_EQ(cursor_context_utf16(text, 11, 0), std::nullopt);
  EXPECT_EQ(cursor_context_utf16(text, 9, 2), std::nullopt);
  EXPECT_EQ(cursor_context_utf16(text, 1, SIZE_MAX), std::nullopt);
  EXPECT_EQ(cursor_context_utf16(text, SIZE_MAX, 1), std::nullopt);

  // The parts are cut to 200 characters on the caret's side.
  const std::string before = std::string(50, 'x') + std::string(200, 'b');
  const std::string after = std::string(200, 'a') + "yyy";
  auto context = cursor_context_utf16(before + "SEL" + after, 250, 3);
  ASSERT_TRUE(context);
  EXPECT_EQ(*context, (CursorContext{std::string(200, 'b'), "SEL", std::string(200, 'a')}));

  // The caps: 16,384 bytes of field, 400 units and 200 characters of selection.
  EXPECT_TRUE(cursor_context_utf16(std::string(16384, 'a'), 0, 0));
  EXPECT_EQ(cursor_context_utf16(std::string(16385, 'a'), 0, 0), std::nullopt);
  EXPECT_EQ(cursor_context_utf16(std::string(500, 'a'), 0, 401), std::nullopt);
  EXPECT_EQ(cursor_context_utf16(std::string(500, 'a'), 0, 201), std::nullopt);
  EXPECT_TRUE(cursor_context_utf16(std::string(500, 'a'), 0, 200));
  std::string emoji;
  for (int i = 0; i < 200; ++i) emoji += "\U0001F600";
  EXPECT_TRUE(cursor_context_utf16(emoji, 0, 400));  // 200 characters in 400 units
}

TEST(TargetContext, AppKinds) {
  struct Case {
    std::optional<std::string_view> name, bundle;
    Kind kind;
  };
  const Case cases[] = {
      {"Cursor", std::nullopt, Kind::agent_prompt},
      {"Visual Studio Code", std::nullopt, Kind::terminal_code},
      {"Microsoft Outlook", std::nullopt, Kind::email_document},
      {"Notes", std::nullopt, Kind::email_document},
      {"Gedit", "org.gnome.gedit", Kind::unknown},
      // Linux windows: the class and the GTK application id.
      {"Gnome-terminal", "org.gnome.Terminal", Kind::terminal_code},
      {"konsole", "org.kde.konsole", Kind::terminal_code},
      {"XTerm", std::nullopt, Kind::terminal_code},
      {"Tilix", "com.gexperts.Tilix", Kind::terminal_code},
      {"foot", std::nullopt, Kind::terminal_code},
      {"Xfce4-terminal", std::nullopt, Kind::terminal_code},
      {"Slack", "Slack", Kind::chat},
      {"obsidian", std::nullopt, Kind::email_document},
      // Substrings anywhere in the name or identifier count.
      {"Editor", "com.example.kittyedit", Kind::terminal_code},
      // Pellum itself takes prompts.
      {"Pellum Dev", std::nullopt, Kind::agent_prompt},
      {"Pellum Notes", std::nullopt, Kind::email_document},
      {std::nullopt, std::nullopt, Kind::unknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(infer_target_text_mode(c.name, c.bundle, std::nullopt), c.kind) << c.name.value_or("-");
  EXPECT_EQ(infer_target_text_mode("Slack", "com.pellum.app", "com.pellum.app"), Kind::agent_prompt);
  EXPECT_EQ(infer_target_text_mode("Slack", std::nullopt, "com.pellum.app"), Kind::chat);
}

TEST(TargetContext, BrowserHosts) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> host;
    Kind kind;
  };
  const Case cases[] = {
      {"Safari", "chatgpt.com", Kind::agent_prompt},
      {"Safari", "example.com", Kind::unknown},
      {"Firefox", "mail.google.com", Kind::email_document},
      {"Google-chrome", "app.slack.com", Kind::chat},
      {"Firefox", "www.notion.so", Kind::email_document},
      {"Firefox", "notion.so", Kind::email_document},
      {"Firefox", "claude.ai", Kind::agent_prompt},
      {"Firefox", "outlook.office.com", Kind::email_document},
      // Exact hosts only.
      {"Firefox", "Mail.Google.com", Kind::unknown},
      {"Firefox", "mail.google.com.evil.example", Kind::unknown},
      {"Firefox", std::nullopt, Kind::unknown},
      // Not a browser: the host changes nothing.
      {"Gedit", "chatgpt.com", Kind::unknown},
      {"Slack", "mail.google.com", Kind::chat},
  };
  for (const Case& c : cases)
    EXPECT_EQ(infer_surface_text_mode(c.name, std::nullopt, std::nullopt, c.host), c.kind)
        << c.name << " " << c.host.value_or("-");
}

TEST(TargetContext, TitleNames) {
  using Names = std::vector<std::string>;
  const std::pair<std::string_view, Names> cases[] = {
      {"Design Review \u2013 Messages", {"Design Review"}},
      {"Night-Shift Crew | Slack", {"Night-Shift Crew"}},
      {"Ana Mar\u00eda L\u00f3pez - Gmail", {"Ana Mar\u00eda L\u00f3pez"}},
      {"Conan O\u2019Brien", {"Conan O\u2019Brien"}},
      {"Inbox (3) - Mail", {}},
      {"Q3 Planning", {}},
      {"Private Chat", {}},
      {"Ada", {}},
      {"One Two Three Four Five", {}},
      {"ada lovelace", {}},
      {"Ada Lovelace <ada@example.com>", {}},
      {"Re: Ada Lovelace", {}},
      {"", {}},
  };
  for (const auto& [title, names] : cases) EXPECT_EQ(visible_title_names(title, Kind::chat), names) << title;
  EXPECT_EQ(visible_title_names("Design Review", Kind::email_document), Names{"Design Review"});
  for (const Kind kind : {Kind::terminal_code, Kind::agent_prompt, Kind::unknown})
    EXPECT_EQ(visible_title_names("Design Review", kind), Names{});
  EXPECT_EQ(visible_title_names(std::string(201, 'A'), Kind::chat), Names{});
  EXPECT_EQ(visible_title_names("Ada " + std::string(61, 'B'), Kind::chat), Names{});  // 65 characters
}

}  // namespace context_test
}  // namespace orvane::dictation::dictation_context
