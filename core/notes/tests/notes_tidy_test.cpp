#include <gtest/gtest.h>

#include "orvane/notes/notes_tidy.hpp"

namespace orvane::notes::notes_tidy {
namespace {

using Lines = std::vector<std::string>;

TEST(NotesTidy, FiguresAndVariants) {
  EXPECT_EQ(figures_in("at 10:30 we had 5 people"), Lines{"5"});
  EXPECT_EQ(figures_in("a5 and 5b"), Lines{});
  EXPECT_EQ(figures_in("range (-4) but x-4"), (Lines{"-4", "4"}));
  EXPECT_EQ(figures_in("cost $5,000 total"), Lines{"5,000"});
  const std::pair<const char*, Lines> variants[] = {
      {"1,234", {"1234", "1.234"}}, {"1.5", {"1.5"}},           {"1,50", {"1.5"}},      {"1.234.567", {"1234567"}},
      {"1,234.56", {"1234.56"}},    {"1.234,56", {"1234.56"}},  {"007", {"7"}},         {"\u22125", {"-5"}},
      {"1.2.3", {"1.2.3"}},         {"5,000", {"5000", "5.000"}}, {"-0", {"0"}},
  };
  for (const auto& [figure, expect] : variants) EXPECT_EQ(figure_variants(figure), expect) << figure;
}

TEST(NotesTidy, SpokenNumbersAreKnown) {
  const FigureIndex index = build_figure_index(
      "[Ana 0:05] We need three hundred chairs and two and a half days.\n"
      "[Bo 0:09] One point five percent, maybe two thousand five.\n",
      "- [0:10] budget 40,000");
  for (const char* known : {"300", "2.5", "1,5", "2005", "2000", "40000", "40.000", "3"})
    EXPECT_TRUE(figure_is_known(index, known)) << known;
  for (const char* unknown : {"301", "0:05", "7"}) EXPECT_FALSE(figure_is_known(index, unknown)) << unknown;
}

TEST(NotesTidy, RepeatsAreDropped) {
  note::StructuredSummary s;
  s.decisions = {"Ship Friday [0:05]", "Ship Friday [0:09]"};
  s.action_items = {"@Bo: send deck"};
  s.commitments = {"@Bo: send deck [0:05]", "Call Ana"};
  s.key_point_topics = {{"T", {{"a", {"x"}}, {"a", {"y"}}, {"a", {"x"}}}, note::SectionFormat::List}};
  drop_exact_repeats(s);
  EXPECT_EQ(s.decisions, Lines{"Ship Friday [0:05]"});
  EXPECT_EQ(s.commitments, Lines{"Call Ana"});
  EXPECT_EQ(s.key_point_topics[0].bullets.size(), 2u);
}

TEST(NotesTidy, OutcomesAreCheckedAgainstTheirLine) {
  const std::string transcript =
      "[Ana 0:05] Maybe we could move the launch to Friday.\n"
      "[Bo 0:09] We agreed, maybe, to keep pricing.\n"
      "[Bo 0:20] I will send the deck tomorrow.\n"
      "[Cy 0:30] Twice here.\n"
      "[Cy 0:30] And again.\n";
  note::StructuredSummary s;
  s.decisions = {"Move the launch to Friday [0:05]", "Keep pricing [0:09]", "Twice decided [0:30]"};
  s.open_questions = {"Who pays?"};
  s.action_items = {"@Bo: send the deck [0:20]", "@Bo: book flights [0:20]", "@Ana: bring cake [note]"};
  validate_outcomes(s, transcript);
  EXPECT_EQ(s.open_questions, (Lines{"Who pays?", "Move the launch to Friday [0:05]"}));
  EXPECT_EQ(s.decisions, (Lines{"Keep pricing [0:09]", "Twice decided"}));
  EXPECT_EQ(s.action_items, (Lines{"@Bo: send the deck [0:20]", "book flights", "@Ana: bring cake [note]"}));
}

TEST(NotesTidy, UnverifiedFiguresAreLabelledOnce) {
  const std::string transcript = "[Ana 0:05] We sold 40 units.\n";
  note::StructuredSummary s;
  s.key_points = {"Sold 40 units [0:05]", "Sold 45 units [0:05]"};
  s.decisions = {"Price 12 and 12 [0:05]"};
  auto tidy = tidy_summary(s, transcript, std::nullopt, "pt-BR");
  EXPECT_EQ(tidy.key_points[1], "Sold 45 units (n\u00famero n\u00e3o verificado: 45) [0:05]");
  EXPECT_EQ(tidy.key_points[0], "Sold 40 units [0:05]");
  EXPECT_EQ(tidy.decisions[0], "Price 12 and 12 (n\u00famero n\u00e3o verificado: 12)");
  EXPECT_EQ(tidy_summary(tidy, transcript, std::nullopt, "pt-BR").key_points, tidy.key_points);
  EXPECT_EQ(unverified_figure_label(std::nullopt), "unverified figure");
  EXPECT_EQ(unverified_figure_label("de_DE"), "Zahl nicht \u00fcberpr\u00fcft");
}

}  // namespace
}  // namespace orvane::notes::notes_tidy
