#include <gtest/gtest.h>

#include "orvane/agents/mcp_content.hpp"
#include "mcp_text.hpp"

namespace orvane::agents::pellum_mcp {
namespace {

using Sections = std::map<std::string, std::string>;

TEST(McpMeetingContent, GroupsSectionsByHeading) {
  const note::markdown::Frontmatter none;
  const std::pair<std::string, Sections> cases[] = {
      {"", {}},
      {"\n  \nJust text\n\nmore\n\n", {{"notes", "Just text\n\nmore"}}},
      {"## Transcripción\n\nhola\n\n## TRANSCRIPCION\n\nadiós", {{"transcript", "hola\n\nadiós"}}},
      {"Intro\n## Key Points\n\n- a\n", {{"notes", "Intro\n\n### Key Points\n\n- a"}}},
      {"### Summary\nx\n ## Summary\ny", {{"notes", "### Summary\nx\n ## Summary\ny"}}},
      {"## Summary\n```\n## Decisions\n~~~\n```\n## Próximos\nz",
       {{"summary", "```\n## Decisions\n~~~\n```"}, {"notes", "### Próximos\n\nz"}}},
      {"## Notes\n````\n```\n## Summary\n````\nafter", {{"notes", "````\n```\n## Summary\n````\nafter"}}},
      {"## Summary\n\n\n## Decisions\n  \n## Summary\r\none\r\n\r\n## Summary\ntwo",
       {{"summary", "one\n\ntwo"}}},
      {"##  Next Steps \n- call\n## tareas\n- mail\n## Your Notes\nmine\n## \nanon",
       {{"action_items", "- call\n\n- mail"}, {"notes", "mine\n\n### \n\nanon"}}},
      {"## Resumen\n  indented\n\n    kept\n", {{"summary", "  indented\n\n    kept"}}},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(meeting_content(body, none), want) << body;
}

TEST(McpMeetingContent, FrontMatterListsWinOverTheBody) {
  note::markdown::Frontmatter fm;
  const std::string body = "## Decisions\n\nfrom the body\n\n## Action items\n\n- [ ] body task";
  EXPECT_EQ(meeting_content(body, fm).at("decisions"), "from the body");
  for (auto [text, topic] : {std::pair{"Ship it", "release"}, {"Wait", ""}, {"Pad", " "}}) {
    note::markdown::Decision d;
    d.text = text;
    d.topic = topic;
    fm.decisions.push_back(d);
  }
  const std::tuple<const char*, const char*, std::optional<std::string>, const char*> items[] = {
      {" Ops ", "Send the deck", "Friday", "Done"},
      {"", "Book a room", std::nullopt, "open"},
      {"   ", "Trail", " ", "done "},
      {"Bo", "Finish", std::nullopt, "DONE"}};
  for (const auto& [assignee, task, due, status] : items) {
    note::markdown::ActionItem item;
    item.assignee = assignee;
    item.task = task;
    item.due = due;
    item.status = status;
    fm.action_items.push_back(item);
  }
  const auto sections = meeting_content(body, fm);
  EXPECT_EQ(sections.at("decisions"), "- Ship it (release)\n- Wait\n- Pad ( )");
  EXPECT_EQ(sections.at("action_items"),
            "- [x] Ops: Send the deck (due Friday)\n- [ ] Book a room\n- [ ] Trail (due  )\n- [x] Bo: Finish");
}

TEST(McpText, FoldingTermsAndClientNames) {
  EXPECT_EQ(fold_text("Ångström ÉTÉ Straße"), "angstrom ete straße");
  EXPECT_EQ(fold_text("İ"), "i");  // its dot is U+0307
  EXPECT_EQ(text_terms("Café-au_lait, a 1 22 x9 ÉTÉ été"),
            (std::vector<std::string>{"cafe", "au", "lait", "22", "x9", "ete", "ete"}));
  EXPECT_EQ(text_terms("日本語 テスト"), (std::vector<std::string>{"日本語", "テスト"}));
  EXPECT_EQ(clean_client_text("\tClaude\u0085 Desktop\n"), "Claude Desktop");
  EXPECT_EQ(clean_client_text(std::string(70, 'e') + "\u00e9"), std::string(64, 'e'));
}

}  // namespace
}  // namespace orvane::agents::pellum_mcp
