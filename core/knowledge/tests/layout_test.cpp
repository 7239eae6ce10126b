#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "golden.hpp"
#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/layout.hpp"

namespace orvane::knowledge {
namespace {

KnowledgeFact fact(std::string text, std::string category, std::string source, Confidence c = Confidence::Explicit) {
  return {std::move(text), std::move(category), std::move(source), "2025-02-20", c};
}

TEST(Confidence, ParsesTheFourLabelsExactly) {
  const std::pair<std::string, Confidence> cases[] = {
      {"tentative", Confidence::Tentative}, {"inferred", Confidence::Inferred}, {"strong", Confidence::Strong},
      {"explicit", Confidence::Explicit},   {"Strong", Confidence::Strong},     {"strong ", Confidence::Strong},
      {"EXPLICIT", Confidence::Strong},     {"", Confidence::Strong},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_confidence(text), want) << text;
  EXPECT_LT(Confidence::Tentative, Confidence::Inferred);
  EXPECT_LT(Confidence::Strong, Confidence::Explicit);
}

TEST(TextHelpers, CollapseAndCapitalize) {
  EXPECT_EQ(collapse_whitespace("  Ana \t\n López\u00a0 "), "Ana López");
  EXPECT_EQ(collapse_whitespace(" \u3000 "), "");
  EXPECT_EQ(capitalize_first("commitment"), "Commitment");
  EXPECT_EQ(capitalize_first("ßtraße"), "SStraße");
  EXPECT_EQ(capitalize_first("élan vital"), "Élan vital");
  EXPECT_EQ(capitalize_first(""), "");
  EXPECT_EQ(capitalize_first("9 lives"), "9 lives");
}

TEST(WikiFactLine, RendersOneLineAndParsesItsSourceBack) {
  const std::string line = wiki_fact_line(fact("Committed to:  send the\nagenda (due: 2025-03-01)", "commitment",
                                               "v2:2025-02-20-planning"));
  EXPECT_EQ(line, "- Committed to: send the agenda (due: 2025-03-01) *(explicit; 2025-02-20 \u2014 v2:2025-02-20-planning)*");
  EXPECT_EQ(parse_wiki_fact_line(line), "v2:2025-02-20-planning");

  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"- x *(strong; 2025-01-01 \u2014 v2:a/b)*", "v2:a/b"},
      {"- x \u2014 y *(strong; 2025-01-01 \u2014 v2:c)*", "v2:c"},
      {"- x *(strong; 2025-01-01 \u2014 )*", ""},
      {"- x *(strong)*", std::nullopt},
      {"## Commitment", std::nullopt},
      {"- x (strong; 2025-01-01 \u2014 v2:a)*", std::nullopt},
      {"* x *(strong; 2025-01-01 \u2014 v2:a)*", std::nullopt},
      {"- x *(strong; 2025-01-01 \u2014 v2:a)", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    const auto got = parse_wiki_fact_line(text);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, want) << text;
  }
}

TEST(WikiFactLine, PresenceNeedsTheExactSourceAndTheCollapsedText) {
  const std::string page = "# Ana\n\n## Decision\n\n- Decision: ship it *(strong; 2025-02-20 \u2014 v2:a)*\r\n";
  EXPECT_TRUE(page_holds_fact(page, fact("Decision:  ship\tit", "decision", "v2:a")));
  EXPECT_TRUE(page_holds_fact(page, fact("ship", "decision", "v2:a")));  // contained, as lines are matched
  EXPECT_FALSE(page_holds_fact(page, fact("Decision: ship it", "decision", "v2:a/b")));
  EXPECT_FALSE(page_holds_fact(page, fact("Decision: Ship it", "decision", "v2:a")));
  EXPECT_FALSE(page_holds_fact("Decision: ship it v2:a", fact("Decision: ship it", "decision", "v2:a")));
}

TEST(ParaItem, HasItsKeysInByteOrderAndCaseTwinsShareTheId) {
  const KnowledgeFact a = fact("Decision: Ship\n it", "decision", "v2:plan", Confidence::Strong);
  const nlohmann::json item = para_item_from_fact("ana", a);
  // The compact form the "para" record identifier is computed over.
  EXPECT_EQ(*bounded_canonical_json(item),
            R"({"category":"decision","confidence":"strong","fact":"Decision: Ship\n it","id":"ana-)" +
                fmt::format("{:x}", para_item_hash(a)) +
                R"(","source":"v2:plan","status":"active","supersededBy":null,"timestamp":"2025-02-20"})");
  // FNV-1a 64 of "decision: ship\n it", a zero byte and "v2:plan".
  EXPECT_EQ(item["id"], "ana-8cee975e63bb1c69");
  KnowledgeFact twin = fact("decision: ship\n it", "decision", "v2:plan", Confidence::Tentative);
  twin.timestamp = "2026-01-01";
  EXPECT_EQ(para_item_from_fact("ana", twin)["id"], item["id"]);
  EXPECT_NE(para_item_from_fact("ana", fact("Decision: Ship\n it", "decision", "v2:other"))["id"], item["id"]);
}

TEST(ParaSummary, GroupsByCategoryInByteOrderWithoutSupersededItems) {
  std::vector<nlohmann::json> items = {
      para_item_from_fact("ana", fact("Decision: ship  it", "decision", "v2:a")),
      para_item_from_fact("ana", fact("Committed to: send\nthe deck (due: unset)", "commitment", "v2:a")),
      nlohmann::json{{"fact", "Attended meeting: Planning"}},
      para_item_from_fact("ana", fact("Decision: old plan", "decision", "v2:b")),
      nlohmann::json("not an item"),
  };
  items[3]["status"] = "superseded";
  auto summary = render_para_summary(" Ana\n López ", items);
  ASSERT_TRUE(summary) << summary.error().message;
  expect_golden("para_summary.md", *summary);
  EXPECT_EQ(*render_para_summary("Bo", {}), "# Bo\n\n");
  auto huge = render_para_summary("Bo", {nlohmann::json{{"fact", std::string(bounded_text_limit, 'x')}}});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "knowledge reconciliation output exceeded its byte bound");
}

TEST(KnowledgeLog, EntryAndSourcesReadBack) {
  KnowledgeLogEntry entry{" Planning\n review ", "v2:2025-02-20-planning", {"Ana López", "Bo Chen"},
                          {2025, 2, 20, 14, 5, 59, 0, 3600}, 3, 1};
  const std::string planned = format_log_entry(entry);
  entry.people.clear();
  entry.source = "v2:solo";
  const std::string nobody = format_log_entry(entry);
  expect_golden("log_entries.md", std::string(knowledge_log_heading) + planned + nobody);
  EXPECT_TRUE(nobody.ends_with("- People: no people updated\n\n"));

  std::string_view rest = "# Knowledge Log\n\n" + planned + "- Source: ``\r\n- Source: `x`\r\n" + nobody;
  std::vector<std::string> sources;
  while (auto source = next_log_source(rest)) sources.emplace_back(*source);
  // "- Source: ``" is twelve bytes: an empty source; "- Source: `" alone is no source line.
  EXPECT_EQ(sources, (std::vector<std::string>{"v2:2025-02-20-planning", "", "x", "v2:solo"}));
  std::string_view lone = "- Source: `\n";
  EXPECT_EQ(next_log_source(lone), std::nullopt);
}

TEST(KnowledgeLog, PathFollowsTheLayout) {
  config::KnowledgeConfig k;
  k.path = "/kb";
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"wiki", "log.md", "/kb/log.md"},          {"PARA", "log.md", "/kb/memory/log.md"},
      {"obsidian", "notes/log.md", "/kb/notes/log.md"}, {"notion", "log.md", "/kb/log.md"},
      {"para", "/var/log/kb.md", "/var/log/kb.md"},
  };
  for (const auto& [adapter, log_file, want] : cases) {
    k.adapter = adapter;
    k.log_file = log_file;
    EXPECT_EQ(log_file_path(k), want) << adapter;
  }
}

}  // namespace
}  // namespace orvane::knowledge
