#include <gtest/gtest.h>

#include "orvane/summarize/answer_reader.hpp"

namespace orvane::summarize {
namespace {

using Lines = std::vector<std::string>;

TEST(ParseStructuredSummary, ReadsEverySectionWithTopicsAndMarkers) {
  const note::StructuredSummary s = parse_structured_summary(
      "KEY POINTS:\r\n"
      "### Pricing\n"
      "- Price stays at 40 [1:20]\n"
      "  - competitor charges 45 [1:25]\n"
      " - one space stays a bullet\n"
      "**Hiring:**\n"
      "* Two roles open\n"
      "\t- tab makes a sub-item\n"
      "### PRICING\n"
      "\u2022 Discount for schools [note]\n"
      "## Decisions\n"
      "- Ship Friday [2:00]\n"
      "Action items:\n"
      "- @Ana: send deck\n"
      "**OPEN QUESTIONS**\n"
      "- Who pays?\n"
      "COMMITMENTS\n"
      "- Bo calls\n"
      "PARTICIPANTS:\n"
      "- Guest One (Acme)\n"
      "- (Acme)\n"
      "- Ana");
  ASSERT_EQ(s.key_point_topics.size(), 2u);
  EXPECT_EQ(s.key_point_topics[0].heading, "Pricing");
  EXPECT_EQ(s.key_point_topics[0].bullets.size(), 3u);
  EXPECT_EQ(s.key_point_topics[0].bullets[0].sub_items, Lines{"competitor charges 45 [1:25]"});
  EXPECT_EQ(s.key_point_topics[0].bullets[2].text, "Discount for schools [note]");
  EXPECT_EQ(s.key_point_topics[1].heading, "Hiring");
  EXPECT_EQ(s.key_point_topics[1].bullets[0].sub_items, Lines{"tab makes a sub-item"});
  EXPECT_EQ(s.key_points, (Lines{"Price stays at 40 [1:20]", "competitor charges 45 [1:25]", "one space stays a bullet",
                                 "Discount for schools [note]", "Two roles open", "tab makes a sub-item"}));
  EXPECT_EQ(s.decisions, Lines{"Ship Friday [2:00]"});
  EXPECT_EQ(s.action_items, Lines{"@Ana: send deck"});
  EXPECT_EQ(s.open_questions, Lines{"Who pays?"});
  EXPECT_EQ(s.commitments, Lines{"Bo calls"});
  EXPECT_EQ(s.participants, (Lines{"Guest One", "Ana"}));
  EXPECT_TRUE(s.text.empty());
}

TEST(ParseStructuredSummary, TableOfAnswers) {
  struct Case {
    const char* name;
    std::string answer;
    Lines decisions;
    Lines key_points;
    bool keeps_text;
  };
  const Case cases[] = {
      {"no sections at all", "Here are the notes: we met.", {}, {}, true},
      {"inline text after a heading is lost", "DECISIONS: we keep the Friday release\n- Real one", {"Real one"}, {},
       false},
      {"placeholders", "DECISIONS:\n- None\n- None noted.\n- None: the pricing stays open\n- (n/a)\n- No decisions were made.",
       {}, {}, false},
      {"a word that continues is no placeholder", "DECISIONS:\n- Nonetheless we agreed to ship", {"Nonetheless we agreed to ship"},
       {}, false},
      {"plain Decisions line is no heading", "Decisions\n- a point", {}, {}, true},
      {"topic heading inside decisions is a stray line", "DECISIONS:\n- Ship\n### Pricing\n- Raise", {"Ship", "Raise"},
       {}, true},
      {"stray line with key points keeps no text", "KEY POINTS:\n- a\nsome prose\n", {}, {"a"}, false},
      {"marker-only item is ignored", "DECISIONS:\n- [12:40]\n- [note]\n", {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const note::StructuredSummary s = parse_structured_summary(c.answer);
    EXPECT_EQ(s.decisions, c.decisions);
    EXPECT_EQ(s.key_points, c.key_points);
    EXPECT_EQ(s.text, c.keeps_text ? c.answer : "");
  }
}

TEST(ParseStructuredSummary, PlainBulletsLeaveNoTopics) {
  const note::StructuredSummary s = parse_structured_summary("KEY POINTS:\n- one\n- two\n");
  EXPECT_TRUE(s.key_point_topics.empty());
  EXPECT_EQ(s.key_points, (Lines{"one", "two"}));
}

// A model that draws task boxes gets each box read once: the note draws its own, and
// a ticked action item is written ticked. A key point keeps its box as its text.
TEST(ParseStructuredSummary, TaskBoxesAreReadOnce) {
  const note::StructuredSummary s = parse_structured_summary(
      "KEY POINTS:\n- [ ] a checklist point\n"
      "DECISIONS:\n- [x] Ship Friday\n"
      "ACTION ITEMS:\n- [ ] Maya: send the pilot plan\n- [X] @Bo: book the room [1:20]\n- [x]\n- [ ] None\n"
      "* [x]Call the bank\n"
      "OPEN QUESTIONS:\n- [ ] Who pays?\n"
      "COMMITMENTS:\n- [ ] Bo calls\n");
  EXPECT_EQ(s.key_points, Lines{"[ ] a checklist point"});
  EXPECT_EQ(s.decisions, Lines{"Ship Friday"});
  EXPECT_EQ(s.action_items, (Lines{"Maya: send the pilot plan", "@Bo: book the room [1:20]", "Call the bank"}));
  EXPECT_EQ(s.done_action_items, (Lines{"@Bo: book the room [1:20]", "Call the bank"}));
  EXPECT_EQ(s.open_questions, Lines{"Who pays?"});
  EXPECT_EQ(s.commitments, Lines{"Bo calls"});
  EXPECT_EQ(format_summary(s),
            "- [ ] a checklist point\n"
            "\n## Decisions\n\n- [x] Ship Friday\n"
            "\n## Action Items\n\n- [ ] Maya: send the pilot plan\n- [x] @Bo: book the room [1:20]\n- [x] Call the bank\n"
            "\n## Open Questions\n\n- Who pays?\n"
            "\n## Commitments\n\n- Bo calls\n");
  // A later step that rewrites a ticked line (another marker, another owner) keeps it ticked.
  note::StructuredSummary later = s;
  later.action_items[1] = "@Bo Reyes: book the room [1:22]";
  EXPECT_TRUE(note::action_item_done(later, later.action_items[1]));
  EXPECT_FALSE(note::action_item_done(later, later.action_items[0]));
}

TEST(ReclassifyExplicitUndecided, MovesOnlyWhatIsUndecided) {
  note::StructuredSummary s;
  s.decisions = {"We haven't decided the venue and the date [12:40]",
                 "We haven't decided, but we ship Friday",
                 "Nothing is not decided",
                 "The budget is not decided [3:00]",
                 "No hemos decidido",
                 "We ship Friday"};
  s.open_questions = {"The budget is not decided"};
  const note::StructuredSummary out = reclassify_explicit_undecided(s);
  EXPECT_EQ(out.decisions, (Lines{"We haven't decided, but we ship Friday", "Nothing is not decided", "We ship Friday"}));
  EXPECT_EQ(out.open_questions, (Lines{"The budget is not decided", "We haven't decided the venue and the date [12:40]",
                                       "No hemos decidido"}));
}

TEST(FormatSummary, RendersTopicsByFormatThenLists) {
  note::StructuredSummary s;
  s.key_point_topics = {
      {"Pricing", {{"Price 40 [1:20]", {"from the deck [note]"}}}, note::SectionFormat::List},
      {"Costs", {{"Hosting | 40 EUR | monthly", {}}, {"**CDN** | 5 EUR", {}}}, note::SectionFormat::Table},
      {"Broken table", {{"Hosting | 40", {}}, {"no cells here", {}}}, note::SectionFormat::Table},
      {"Story", {{"First.", {}}, {"Second.", {}}}, note::SectionFormat::Paragraph},
  };
  s.decisions = {"Ship Friday [2:00]"};
  s.action_items = {"@Ana: send deck"};
  s.open_questions = {"Who pays?"};
  s.commitments = {"Bo calls"};
  s.participants = {"Ana"};
  EXPECT_EQ(format_summary(s),
            "### Pricing\n\n- Price 40 [1:20]\n  - from the deck *(from your notes)*\n"
            "\n### Costs\n\n- **Hosting** · 40 EUR · monthly\n- **CDN** · 5 EUR\n"
            "\n### Broken table\n\n- Hosting | 40\n- no cells here\n"
            "\n### Story\n\nFirst.\n\nSecond.\n"
            "\n## Decisions\n\n- [x] Ship Friday [2:00]\n"
            "\n## Action Items\n\n- [ ] @Ana: send deck\n"
            "\n## Open Questions\n\n- Who pays?\n"
            "\n## Commitments\n\n- Bo calls\n");
}

TEST(RenderKeyPoints, FlatPointsThenText) {
  note::StructuredSummary s;
  s.key_points = {"one [note]"};
  EXPECT_EQ(render_key_points(s), "- one *(from your notes)*\n");
  s.key_points.clear();
  s.text = "raw answer";
  EXPECT_EQ(render_key_points(s), "raw answer\n");
  s.text.clear();
  EXPECT_EQ(render_key_points(s), "");
}

}  // namespace
}  // namespace orvane::summarize
