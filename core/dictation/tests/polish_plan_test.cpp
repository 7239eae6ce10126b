#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orvane/dictation/polish_plan.hpp"

namespace orvane::dictation::dictation_polish {
namespace polish_plan_test {

using enum config::PolishMode;

std::optional<PolishPlan> plan(std::string_view transcript, PolishMode mode, std::vector<std::string> vocabulary = {},
                               std::vector<DictionaryPair> dictionary = {}) {
  return plan_with_dictionary(transcript, mode, vocabulary, dictionary);
}

TEST(PolishPlan, WhetherAPassIsNeeded) {
  struct Case {
    std::string_view transcript;
    PolishMode mode;
    bool wanted;
  };
  const Case cases[] = {
      {"Sounds good.", Clean, false},
      {"Sounds good.", Formal, true},
      {"Sounds good.", Code, true},
      {"Sounds good.", Literal, false},
      // Run-on dictation: twelve or more words without a sentence mark.
      {"we should meet on monday to talk about the budget for the next quarter", Clean, true},
      {"we should meet on monday to talk about the budget for the next quarter.", Clean, true},
      {"we should meet on monday. to talk about the budget for the next quarter", Clean, false},
      {"eleven words here without any punctuation at all in this one", Clean, false},
      // Fillers, stutters, spoken punctuation, markers.
      {"um send it", Clean, true},
      {"send the the file", Clean, true},
      {"send it comma please", Clean, true},
      {"you know it works", Clean, true},
      {"ok new line next", Clean, true},
      {"perdón por llegar tarde", Clean, true},
      {"no, the blue one", Clean, true},
      {"no the blue one", Clean, false},
      {"I mean it", Clean, true},
      {"scratch that", Clean, true},
      {"Este, mañana voy", Clean, true},
      {"este podés venir", Clean, true},
      // A question opening without its marks.
      {"podés venir mañana", Clean, true},
      {"¿Podés venir mañana?", Clean, false},
      // Lists.
      {"first milk second eggs", List, true},
      {"first milk and eggs.", List, false},
      {"bullet milk", List, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan(c.transcript, c.mode).has_value(), c.wanted) << c.transcript;
  }
}

TEST(PolishPlan, VocabularyCandidates) {
  {
    const auto p = plan("we use super base now.", Clean, {"Supabase"});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->candidates.size(), 1u);
    EXPECT_EQ(p->candidates[0], (PlanCandidate{"Supabase", 2, 4, false, CandidateKind::strong}));
    EXPECT_EQ(p->terms, std::vector<std::string>{"Supabase"});
    EXPECT_EQ(p->transcript, "we use super base now.");
    EXPECT_EQ(p->mode, Clean);
  }
  {
    // The letter case differs: a spelling is pending, so even a clean short text passes.
    const auto p = plan("we use supabase.", Clean, {"Supabase"});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->candidates.size(), 1u);
    EXPECT_EQ(p->candidates[0].kind, CandidateKind::exact);
    // Already spelled so (the comma is trimmed): nothing to fix.
    EXPECT_FALSE(plan("we use Supabase, ok.", Clean, {"Supabase"}));
  }
  // Four letters are matched exactly, never by sound.
  EXPECT_TRUE(plan("jyra.", Formal, {"Jira"})->candidates.empty());
  EXPECT_EQ(plan("jira.", Formal, {"Jira"})->candidates.size(), 1u);
  const auto figma = plan("figna.", Formal, {"Figma"});
  ASSERT_EQ(figma->candidates.size(), 1u);
  EXPECT_EQ(figma->candidates[0].kind, CandidateKind::weak);
  {
    // Two terms on one word: both ambiguous, and neither reaches the prompt.
    const auto p = plan("open the postgres console.", Formal, {"Postgrex", "Postgres-X"});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->candidates.size(), 2u);
    EXPECT_TRUE(p->candidates[0].ambiguous && p->candidates[1].ambiguous);
    EXPECT_TRUE(p->terms.empty());
  }
  {
    // A separate article is set aside and the rest compared by sound ("v" as "b").
    const auto p = plan("toca la banda hoy.", Formal, {"Lavanda"});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->candidates.size(), 1u);
    EXPECT_EQ(p->candidates[0], (PlanCandidate{"Lavanda", 1, 3, false, CandidateKind::strong}));
  }
  {
    // An exact match claims its word: the looser match of the same term gives way.
    const auto p = plan("ask el kubernetes team.", Formal, {"kubernetes"});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->candidates.size(), 1u);
    EXPECT_EQ(p->candidates[0], (PlanCandidate{"kubernetes", 2, 3, false, CandidateKind::exact}));
  }
  // Terms are cleaned first: controls and "<>`" go, and 2 to 48 characters remain.
  EXPECT_EQ(plan("use super base.", Formal, {"<Supa\x01" "base>"})->terms, std::vector<std::string>{"Supabase"});
  EXPECT_TRUE(plan("use x.", Formal, {"x"})->candidates.empty());
}

TEST(PolishPlan, DictionarySpellings) {
  const auto p = plan("send the jay son file, then the jay son again.", Clean, {}, {{"Jay Son", "JSON"}});
  ASSERT_TRUE(p);
  ASSERT_EQ(p->candidates.size(), 2u);
  EXPECT_EQ(p->candidates[0], (PlanCandidate{"JSON", 2, 4, false, CandidateKind::dictionary}));
  EXPECT_EQ(p->candidates[1].start, 7u);
  EXPECT_EQ(p->terms, std::vector<std::string>{"JSON"});
  // A spoken phrase over 48 characters is ignored.
  const std::string phrase(49, 'a');
  EXPECT_FALSE(plan(phrase + ".", Clean, {}, {{phrase, "A"}}));
}

TEST(PolishPlan, WordHelpers) {
  EXPECT_EQ(compact_key("Super-Base 2.0 Ñandú"), "superbase20ñandú");
  EXPECT_EQ(edit_distance("superbase", "supabase"), 2u);
  EXPECT_EQ(edit_distance("ñandú", "nandu"), 2u);  // code points, not bytes
  EXPECT_EQ(sanitize_term("  ok  "), "ok");
  EXPECT_EQ(sanitize_term("é"), std::nullopt);
  EXPECT_EQ(sanitize_term(std::string(48, 'x')), std::string(48, 'x'));
  EXPECT_EQ(vocabulary_terms({"Pellum", "pellum", "Ñandú", "ÑANDÚ", "Zed"}),
            (std::vector<std::string>{"Pellum", "Ñandú", "Zed"}));
  EXPECT_TRUE(has_list_markers("primero pan y segunda leche"));
  EXPECT_FALSE(has_list_markers("first things first"));
}

}  // namespace polish_plan_test
}  // namespace orvane::dictation::dictation_polish
