// The verdict of an evaluation case and the report's totals.
#include "orvane/research/decode_hint_scoring.hpp"

#include <gtest/gtest.h>

#include "orvane/research/text_scoring.hpp"

namespace orvane::research::autoresearch {
namespace {

using Strings = std::vector<std::string>;

DecodeHintEvalCase a_case() {
  DecodeHintEvalCase c;
  c.id = "c1";
  return c;
}

TEST(DecodeHintScoring, Verdicts) {
  struct Row {
    std::string name;
    DecodeHintEvalCase c;
    std::string reference, baseline, candidate;
    Strings reasons, allowed;
    std::string status;
  };
  auto with = [](auto change) {
    DecodeHintEvalCase c = a_case();
    change(c);
    return c;
  };
  // Twenty reference words: one more wrong word is a rise of exactly 0.05; 501 wrong
  // words of 10,000 a rise of 0.0501.
  const std::string twenty = "a b c d e f g h i j k l m n o p q r s t";
  std::string ten_thousand, off_by_501;
  for (int i = 0; i < 10000; ++i) {
    ten_thousand += i ? " w" : "w";
    off_by_501 += std::string(i ? " " : "") + (i < 501 ? "x" : "w");
  }
  const std::vector<Row> rows = {
      {"regression equal to the limit",
       with([](auto& c) { c.max_wer_regression = 0.05; }),
       twenty,
       twenty,
       "x b c d e f g h i j k l m n o p q r s t",
       {},
       {},
       "pass"},
      {"regression just past the limit",
       with([](auto& c) { c.max_wer_regression = 0.05; }),
       ten_thousand,
       ten_thousand,
       off_by_501,
       {"hinted WER regressed by 0.0501 (> 0.0500)"},
       {},
       "fail"},
      {"zero limit, unchanged rate",
       with([](auto& c) { c.max_wer_regression = 0.0; }),
       "a b",
       "a x",
       "a y",
       {},
       {},
       "pass"},
      {"required term only in the baseline",
       with([](auto& c) { c.require_hinted_terms = {"Zephyr"}; }),
       "zephyr",
       "zephyr",
       "zeffer",
       {"missing required hinted term 'Zephyr'"},
       {},
       "fail"},
      {"mixed-case term inside a longer word",
       with([](auto& c) {
         c.require_hinted_terms = {"Acme Corp", "CME"};
       }),
       "x",
       "x",
       "acme corporation",
       {},
       {},
       "pass"},
      {"forbidden term in any case",
       with([](auto& c) { c.forbid_hinted_terms = {"DAYNA"}; }),
       "x",
       "x",
       "hi dayna",
       {"contains forbidden hinted term 'DAYNA'"},
       {},
       "fail"},
      {"allowed by substring",
       with([](auto& c) {
         c.require_hinted_terms = {"Zephyr"};
         c.allowed_failure_substrings = {"missing required"};
       }),
       "x",
       "x",
       "x",
       {},
       {"missing required hinted term 'Zephyr'"},
       "allowed-failure"},
      {"the empty substring allows everything",
       with([](auto& c) {
         c.require_hinted_terms = {"Zephyr"};
         c.forbid_hinted_terms = {"x"};
         c.allowed_failure_substrings = {""};
       }),
       "x",
       "x",
       "x",
       {},
       {"missing required hinted term 'Zephyr'", "contains forbidden hinted term 'x'"},
       "allowed-failure"},
      {"allowed substrings are case-sensitive",
       with([](auto& c) {
         c.require_hinted_terms = {"Zephyr"};
         c.allowed_failure_substrings = {"MISSING"};
       }),
       "x",
       "x",
       "x",
       {"missing required hinted term 'Zephyr'"},
       {},
       "fail"},
  };
  for (const auto& row : rows) {
    const auto result = score_case(row.c, normalize_eval_text(row.reference), normalize_eval_text(row.baseline),
                                   normalize_eval_text(row.candidate));
    EXPECT_EQ(result.failure_reasons, row.reasons) << row.name;
    EXPECT_EQ(result.allowed_failure_reasons, row.allowed) << row.name;
    EXPECT_EQ(result.status, row.status) << row.name;
    EXPECT_EQ(result.passed, row.reasons.empty()) << row.name;
  }
}

TEST(DecodeHintScoring, MetricsMessagesAndTotals) {
  DecodeHintEvalCase c = a_case();
  c.max_wer_regression = 0.05;
  c.require_hinted_terms = {"Dana", "Lee"};
  const auto worse = score_case(c, "dana met lee", "dana met lee", "dayna met lee today");
  EXPECT_DOUBLE_EQ(worse.baseline.wer, 0.0);
  EXPECT_NEAR(worse.candidate.wer, 2.0 / 3.0, 1e-12);
  EXPECT_EQ(worse.baseline.focus_hits, (Strings{"Dana", "Lee"}));
  EXPECT_EQ(worse.candidate.focus_hits, (Strings{"Lee"}));
  EXPECT_EQ(worse.candidate.text, "dayna met lee today");
  EXPECT_EQ(worse.failure_reasons,
            (Strings{"hinted WER regressed by 0.6667 (> 0.0500)", "missing required hinted term 'Dana'"}));
  EXPECT_EQ(failure_messages_of(worse),
            (Strings{"c1 hinted WER regressed by 0.6667 (> 0.0500)", "c1 missing required hinted term 'Dana'"}));

  DecodeHintEvalCase lenient = a_case();
  lenient.require_hinted_terms = {"Zephyr"};
  lenient.allowed_failure_substrings = {"Zephyr"};
  const auto allowed = score_case(lenient, "a b", "a x", "a b");
  EXPECT_TRUE(failure_messages_of(allowed).empty());
  const auto same = score_case(a_case(), "a", "a", "a");

  const DecodeHintEvalTotals t = totals_of({worse, allowed, same});
  EXPECT_EQ(t.cases_total, 3u);
  EXPECT_EQ(t.cases_passed, 2u);
  EXPECT_EQ(t.cases_failed, 1u);
  EXPECT_EQ(t.cases_allowed_failures, 1u);
  EXPECT_EQ(t.improved_cases, 1u);
  EXPECT_EQ(t.regressed_cases, 1u);
  EXPECT_NEAR(t.average_delta_wer, (2.0 / 3.0 - 0.5) / 3.0, 1e-12);
  EXPECT_EQ(totals_of({}), DecodeHintEvalTotals{});
}

}  // namespace
}  // namespace orvane::research::autoresearch
