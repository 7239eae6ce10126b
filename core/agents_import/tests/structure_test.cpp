#include "orvane/agents_import/structure.hpp"

#include <gtest/gtest.h>

namespace structure_test {

using namespace orvane::agents_import::structure;
using orvane::note::KeyPointBullet;
using orvane::note::KeyPointTopic;
using Lines = std::vector<std::string>;

TEST(ParseHeading, Cases) {
  const std::pair<const char*, std::optional<Heading>> cases[] = {
      {"# Agenda", Heading{1, "Agenda"}},
      {"   ## Budget ##  ", Heading{2, "Budget"}},
      {"###### Six", Heading{6, "Six"}},
      {"####### Seven", std::nullopt},
      {"#hashtag", std::nullopt},
      {"# ###", std::nullopt},
      {"#", std::nullopt},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(parse_heading(line), expected) << line;
}

TEST(CleanInline, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"**Bold** and __under__", "Bold and under"},
      {"See [the doc](https://x.example/a) and [b](c)", "See the doc and b"},
      {"[not a link", "[not a link"},
      {"[[a](b)](c) and [x](y", "a and [x](y"},
      {R"(a \* b \d \\)", R"(a * b \d \)"},
      {"  spaced \t out ", "spaced out"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(clean_inline(text), expected) << text;
}

TEST(SplitOwner, Cases) {
  const std::pair<const char*, OwnedTask> cases[] = {
      {" @Ana Silva: send the deck ", {"Ana Silva", "send the deck"}},
      {"Send the deck (Ana)", {"Ana", "Send the deck"}},
      {"Send the deck (by friday)", {std::nullopt, "Send the deck (by friday)"}},
      {"Send the deck (Ana: maybe)", {std::nullopt, "Send the deck (Ana: maybe)"}},
      {"Send the deck (A B C D E F G)", {std::nullopt, "Send the deck (A B C D E F G)"}},
      {"@: nothing", {std::nullopt, "@: nothing"}},
      {"(Ana)", {std::nullopt, "(Ana)"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(split_owner(text), expected) << text;
}

struct NotesCase {
  const char* what;
  const char* notes;
  Lines actions;
  Lines decisions;
  Lines questions;
  std::vector<KeyPointTopic> topics;
};

KeyPointTopic topic(std::string heading, std::vector<KeyPointBullet> bullets) {
  return KeyPointTopic{std::move(heading), std::move(bullets), {}};
}

TEST(SummaryFromNotes, Cases) {
  const NotesCase cases[] = {
      {"owners in parentheses and a person header",
       "## Next steps:\n- Send the deck (Ana)\n- Ben:\n  - book the room\n  - call the venue (Carla)\n",
       {"@Ana: Send the deck", "@Ben: book the room", "@Carla: call the venue"}, {}, {}, {}},
      {"accents fold in section names", "# Pr\u00f3ximos pasos\n- Enviar la propuesta\n",
       {"Enviar la propuesta"}, {}, {}, {}},
      {"an action's paragraphs and bullets",
       "# Action items\n- Prepare the budget (Dana)\n  by Friday\n  - draft the sheet\n  - check totals (Eve)\n",
       {"@Dana: Prepare the budget \u2014 by Friday", "@Dana: Prepare the budget: draft the sheet",
        "@Eve: Prepare the budget: check totals"},
       {}, {}, {}},
      {"decisions and open questions",
       "# Decisions\n- Go with vendor A\n  it is cheaper\n  - pilot in May\n# Open questions\n1. Who signs?\n",
       {}, {"Go with vendor A \u2014 it is cheaper", "Go with vendor A: pilot in May"}, {"Who signs?"}, {}},
      {"nested bullets join the last item; one at the base starts a new item",
       "# Topic\n- a\n  - a1\n      - a2\n- b\n  b para\n",
       {}, {}, {}, {topic("Topic", {{"a", {"a1", "a2"}}, {"b", {"b para"}}})}},
      {"a preamble, deeper headings as items, skipped lines",
       "Intro line\n---\nChat with meeting transcript: https://notes.granola.ai/d/1\n# Agenda\n### Sub\n  - x\n",
       {}, {}, {}, {topic("", {{"Intro line", {}}}), topic("Agenda", {{"Sub", {}}, {"x", {}}})}},
      {"fenced lines are no headings or bullets",
       "# Real\n```\n# not a heading\n- not a bullet\n```\n- real bullet\n",
       {}, {}, {}, {topic("Real", {{"real bullet", {}}})}},
      {"the top level is the smallest level used", "## Ops\n- a\n### Detail\n- b\n",
       {}, {}, {}, {topic("Ops", {{"a", {}}, {"Detail", {}}, {"b", {}}})}},
  };
  for (const NotesCase& c : cases) {
    const std::optional<orvane::note::StructuredSummary> got = summary_from_notes(c.notes);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->action_items, c.actions) << c.what;
    EXPECT_EQ(got->decisions, c.decisions) << c.what;
    EXPECT_EQ(got->open_questions, c.questions) << c.what;
    EXPECT_EQ(got->key_point_topics, c.topics) << c.what;
    EXPECT_EQ(got->key_points, orvane::note::flatten_key_points(c.topics)) << c.what;
    EXPECT_TRUE(got->text.empty() && got->commitments.empty() && !got->language) << c.what;
  }
}

TEST(SummaryFromNotes, NoStructureGivesNothing) {
  for (const char* notes : {"", "We talked.\nThen we left.\n", "```\n# fenced\n- fenced\n```\n", "---\n***\n"})
    EXPECT_FALSE(summary_from_notes(notes)) << notes;
}

TEST(FirstTopicTitle, SkipsTheUntitledPreamble) {
  EXPECT_EQ(first_topic_title("Intro\r\n# Agenda\r\n- x\r\n"), "Agenda");
  EXPECT_EQ(first_topic_title("- only bullets\n"), std::nullopt);
  EXPECT_EQ(first_topic_title("# Next steps\n- x\n"), std::nullopt);
}

}  // namespace structure_test
