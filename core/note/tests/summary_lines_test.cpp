#include <gtest/gtest.h>

#include "orvane/note/summary_lines.hpp"

namespace orvane::note {
namespace {

TEST(ActionLineGrammar, Table) {
  using A = ActionLine;
  const std::pair<const char*, A> cases[] = {
      {"@Dana: send the deck by Friday", A{"Dana", "send the deck by Friday", "Friday"}},
      {"Review budget", A{"unassigned", "Review budget", std::nullopt}},
      {"@Dana send it", A{"unassigned", "@Dana send it", std::nullopt}},
      {"@Dana:", A{"Dana", "", std::nullopt}},
      {"@: call the vendor", A{"", "call the vendor", std::nullopt}},
      {"Ship it by end of Q3.", A{"unassigned", "Ship it by end of Q3.", "end of Q3"}},
      {"Send recap due tomorrow", A{"unassigned", "Send recap due tomorrow", "tomorrow"}},
      {"Ship it BY Friday", A{"unassigned", "Ship it BY Friday", "Friday"}},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(parse_action_line(line), expected) << line;
}

TEST(DuePhraseAndOwner, Table) {
  EXPECT_EQ(due_phrase("Ship it due 2025-03-01, then review"), "2025-03-01");
  EXPECT_EQ(due_phrase("Overdue items"), "items");  // "due " needs no leading space
  EXPECT_EQ(due_phrase("stand by ."), std::nullopt);
  EXPECT_EQ(due_phrase("Plan it"), std::nullopt);
  EXPECT_EQ(due_phrase("Send the deck (by Friday)"), "Friday");
  EXPECT_EQ(due_phrase("Send the deck (By 2026-03-20)"), "2026-03-20");
  EXPECT_EQ(due_phrase("Pass the ruby gem"), std::nullopt);  // "by" inside a word is none
  EXPECT_EQ(parse_action_line("@Dana: send the deck (by Friday)").due, "Friday");

  using O = std::pair<std::optional<std::string>, std::string>;
  EXPECT_EQ(split_owner("@Dana: send the deck by Friday EOD."), (O{"Dana", "send the deck by Friday EOD."}));
  EXPECT_EQ(split_owner("@: review the budget"), (O{std::nullopt, "review the budget"}));
  EXPECT_EQ(split_owner("@Dana review"), (O{std::nullopt, "@Dana review"}));
}

TEST(DecisionTopic, Table) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"we will", std::nullopt},
      {"We will.", "will."},
      {"Pricing stays at tier two", "pricing stays tier two"},
      {"Call the vendor first thing", std::nullopt},
      {"The Launch moves to May after the review", "launch moves may after"},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decision_topic(text), expected) << text;
}

TEST(TopicKey, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"We should use the new Billing API!", "new billing api"},
      {"the", ""},
      {"  (Q3) roadmap, pricing & hiring plan  ", "q3 roadmap pricing hiring"},
  };
  for (const auto& [label, expected] : cases) EXPECT_EQ(topic_key(label), expected) << label;
}

}  // namespace
}  // namespace orvane::note
