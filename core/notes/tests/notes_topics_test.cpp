#include <gtest/gtest.h>

#include "orvane/notes/notes_outline.hpp"

namespace orvane::notes::notes_outline {
namespace {

using note::KeyPointTopic;
using note::SectionFormat;
using Lines = std::vector<std::string>;

const std::string transcript =
    "[Ana 12:00] Let us talk about the weather.\n"
    "[Bo 12:45] The budget was approved yesterday.\n"
    "[Cy 13:10] Hiring plan for the spring.\n"
    "[Cy 14:00] Hiring plan and budget again.\n";

TEST(NotesTopics, AnchorsLinesToMoments) {
  const auto moments = transcript_moments(transcript);
  ASSERT_EQ(moments.size(), 4u);
  EXPECT_EQ(anchor_line("Budget approved [12:00]", moments), "Budget approved [12:45]");
  EXPECT_EQ(anchor_line("Weather talk [12:00]", moments), "Weather talk [12:00]");
  EXPECT_EQ(anchor_line("Unrelated words [12:00]", moments), std::nullopt);
  EXPECT_EQ(anchor_line("Hiring budget", moments), "Hiring budget [14:00]");
  EXPECT_EQ(anchor_line("Hiring plan", moments), "Hiring plan [13:10]");  // equal scores: the earlier
  EXPECT_EQ(anchor_line("spring", moments), "spring [13:10]");
  EXPECT_EQ(anchor_line("the and of", moments), std::nullopt);
  EXPECT_EQ(anchor_line("Budget approved [note]", moments), "Budget approved [note]");
  EXPECT_EQ(anchor_line("Budget from notes [note]", moments), std::nullopt);  // two words need two shared
}

TEST(NotesTopics, ShapeOrdersTopics) {
  std::vector<KeyPointTopic> topics = {{"Other things", {}, SectionFormat::List},
                                       {"Risks and issues", {}, SectionFormat::List},
                                       {"", {}, SectionFormat::List},
                                       {"Budget", {}, SectionFormat::List}};
  const NotesShape shape = NotesShape::from_notes("## Budget");
  const std::vector<SectionAnchor> sections = {{"Risks", SectionFormat::Table}};
  shape_topics(topics, shape, sections);
  EXPECT_EQ(topics[0].heading, "");
  EXPECT_EQ(topics[1].heading, "Budget");
  EXPECT_EQ(topics[2].heading, "Risks and issues");
  EXPECT_EQ(topics[2].format, SectionFormat::Table);
  EXPECT_EQ(topics[3].heading, "Other things");

  std::vector<KeyPointTopic> same = {{"B", {}, SectionFormat::List}, {"A", {}, SectionFormat::List}};
  shape_topics(same, NotesShape{}, {});
  EXPECT_EQ(same[0].heading, "B");
}

TEST(NotesTopics, SummaryIsRebuiltAroundTheNotes) {
  note::StructuredSummary s;
  s.key_points = {"Budget approved [12:00]", "Weather was nice", "Hiring plan for spring [13:10]"};
  s.decisions = {"Budget approved", "Keep it [note]"};
  anchor_user_notes(s, "[12:40] Budget\n[13:00] Hiring plan for spring", transcript);
  // Neither note has a summary point under it (the bullet matching the second drops
  // out), so neither heads an empty topic: the lines are the note's Notes, once.
  ASSERT_EQ(s.key_point_topics.size(), 1u);
  EXPECT_EQ(s.key_point_topics[0].heading, "");
  EXPECT_EQ(s.key_point_topics[0].bullets.size(), 2u);  // the untitled topic keeps its bullets as they were
  EXPECT_EQ(s.decisions, (Lines{"Budget approved [12:45]", "Keep it [note]"}));
  EXPECT_EQ(s.key_points, (Lines{"Budget approved [12:00]", "Weather was nice"}));

  // A note with a supported point under it heads that point's topic.
  note::StructuredSummary topical;
  topical.key_point_topics = {{"Hiring", {{"Hiring plan for spring", {"plan and budget again"}}}, SectionFormat::List}};
  anchor_user_notes(topical, "[13:00] Hiring plan for spring\n[12:40] Budget", transcript);
  ASSERT_EQ(topical.key_point_topics.size(), 1u);
  EXPECT_EQ(topical.key_point_topics[0].heading, "Hiring plan for spring");
  EXPECT_EQ(topical.key_point_topics[0].bullets.size(), 1u);
  EXPECT_EQ(topical.key_points, (Lines{"Hiring plan for spring", "plan and budget again [14:00]"}));

  note::StructuredSummary empty;
  anchor_user_notes(empty, "[1:00] anything", transcript);
  EXPECT_EQ(empty, note::StructuredSummary{});
}

}  // namespace
}  // namespace orvane::notes::notes_outline
