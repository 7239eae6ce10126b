#include <gtest/gtest.h>

#include <optional>

#include <fmt/format.h>

#include "orvane/note/text_rules.hpp"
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

// The text is kept only when nothing else could be read: the answer as received when
// no line was read into a section, else the lines no section took, so a section the note
// gives its own heading is not said twice.
TEST(ParseStructuredSummary, TableOfAnswers) {
  struct Case {
    const char* name;
    std::string answer;
    Lines decisions;
    Lines key_points;
    std::optional<std::string> text;  // none: the whole answer
  };
  const Case cases[] = {
      {"no sections at all", "Here are the notes: we met.", {}, {}, std::nullopt},
      {"inline text after a heading is lost", "DECISIONS: we keep the Friday release\n- Real one", {"Real one"}, {}, ""},
      {"placeholders", "DECISIONS:\n- None\n- None noted.\n- None: the pricing stays open\n- (n/a)\n- No decisions were made.",
       {}, {}, ""},
      {"a word that continues is no placeholder", "DECISIONS:\n- Nonetheless we agreed to ship", {"Nonetheless we agreed to ship"},
       {}, ""},
      {"plain Decisions line is no heading", "Decisions\n- a point", {}, {}, std::nullopt},
      {"topic heading inside decisions is a stray line", "DECISIONS:\n- Ship\n### Pricing\n- Raise", {"Ship", "Raise"},
       {}, "### Pricing\n"},
      {"prose beside a section keeps the prose", "We met.\n\nDECISIONS:\n- Ship\nThat is all.\n", {"Ship"}, {},
       "We met.\n\nThat is all.\n"},
      {"stray line with key points keeps no text", "KEY POINTS:\n- a\nsome prose\n", {}, {"a"}, ""},
      {"marker-only item is ignored", "DECISIONS:\n- [12:40]\n- [note]\n", {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const note::StructuredSummary s = parse_structured_summary(c.answer);
    EXPECT_EQ(s.decisions, c.decisions);
    EXPECT_EQ(s.key_points, c.key_points);
    EXPECT_EQ(s.text, c.text.value_or(c.answer));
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

// Every list form a model writes, each with every box mark the note reads, boxed and
// (for the glyphs) bare: the item lands in its section once, without its box, ticked
// as the mark says. A number that is no list sign stays text.
TEST(ParseStructuredSummary, EveryListFormWithEveryBox) {
  const std::string_view signs[] = {"- ", "* ", "+ ", "\u2022 ", "1. ", "2) ", "12. ", "3.\t"};
  for (std::string_view sign : signs) {
    for (const note::section_edit::BoxMark& mark : note::section_edit::box_marks()) {
      std::vector<std::string> drawn_marks{std::string(mark.text)};
      if (mark.bare) drawn_marks.push_back(std::string(mark.text) + "\ufe0f");
      for (const std::string& glyph : drawn_marks) {
        for (const std::string& drawn : {"[" + glyph + "]", glyph}) {
          if (!drawn.starts_with('[') && !mark.bare) continue;
          const std::string line = fmt::format("{}{} Li: file the expenses", sign, drawn);
          SCOPED_TRACE(line);
          const note::StructuredSummary s = parse_structured_summary("ACTION ITEMS:\n" + line + "\n");
          EXPECT_EQ(s.action_items, Lines{"Li: file the expenses"});
          EXPECT_EQ(s.done_action_items.size(), mark.tick == note::section_edit::Tick::Ticked ? 1u : 0u);
          EXPECT_EQ(parse_structured_summary("DECISIONS:\n" + line + "\n").decisions, Lines{"Li: file the expenses"});
        }
      }
    }
    const note::StructuredSummary plain = parse_structured_summary(fmt::format("ACTION ITEMS:\n{}Li: file it\n", sign));
    EXPECT_EQ(plain.action_items, Lines{"Li: file it"}) << sign;
    EXPECT_TRUE(plain.done_action_items.empty()) << sign;
  }
  for (const char* not_a_list : {"ACTION ITEMS:\n2026. A year\n", "ACTION ITEMS:\n1.5 million\n", "ACTION ITEMS:\n1234. Four\n",
                                 "ACTION ITEMS:\n1.\n"})
    EXPECT_TRUE(parse_structured_summary(not_a_list).action_items.empty()) << not_a_list;
}

// An answer that names the section itself ("## Summary", "**Summary**", "Summary:")
// gives one Summary with the model's text: the heading is no text and no topic.
TEST(ParseStructuredSummary, TheAnswersOwnSummaryHeadingIsTheSection) {
  for (const char* heading : {"## Summary", "# SUMMARY", "**Summary**", "**Meeting summary:**", "Summary:", "### summary ##"}) {
    SCOPED_TRACE(heading);
    const std::string prose = fmt::format("\n{}\n\nThe team agreed to ship on Friday.\n", heading);
    const note::StructuredSummary text = parse_structured_summary(prose);
    EXPECT_EQ(text.text, "The team agreed to ship on Friday.\n");
    EXPECT_EQ(render_key_points(text), "The team agreed to ship on Friday.\n\n");
    const note::StructuredSummary points =
        parse_structured_summary(fmt::format("{}\n- Ship Friday\n- Hire two\nDECISIONS:\n- Ship\n", heading));
    EXPECT_EQ(points.key_points, (Lines{"Ship Friday", "Hire two"}));
    EXPECT_TRUE(points.key_point_topics.empty());
    EXPECT_EQ(points.decisions, Lines{"Ship"});
  }
  // The sections of an answer led by its own heading are read once: not kept as text too.
  const note::StructuredSummary sections = parse_structured_summary(
      "## Summary\n\nThe team agreed to ship.\n\n## Action Items\n\n1. [x] Li: file the expenses\n2) Bo: book\n");
  EXPECT_EQ(sections.text, "The team agreed to ship.\n");
  EXPECT_EQ(sections.action_items, (Lines{"Li: file the expenses", "Bo: book"}));
  EXPECT_EQ(sections.done_action_items, Lines{"Li: file the expenses"});
  // A summary heading further down is still no topic; other topics stay.
  const note::StructuredSummary later = parse_structured_summary("KEY POINTS:\n### Pricing\n- 40\n## Summary\n- Ship\n");
  ASSERT_EQ(later.key_point_topics.size(), 2u);
  EXPECT_EQ(later.key_point_topics[0].heading, "Pricing");
  EXPECT_EQ(later.key_point_topics[1].heading, "");
  // Prose that only mentions a summary is kept whole.
  EXPECT_EQ(parse_structured_summary("Summary of the call: we met.").text, "Summary of the call: we met.");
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
