// Run folders, summaries, comparisons and the listing, on real folders in a temporary
// root.
#include "orvane/research/decode_hint_artifacts.hpp"

#include <gtest/gtest.h>

#include "orvane/test_support/env.hpp"

namespace orvane::research::autoresearch {
namespace {

using orvane::test_support::mode_of;
using orvane::test_support::read_text;
using orvane::test_support::TempDir;
using orvane::test_support::write_text;
using Strings = std::vector<std::string>;

DecodeHintEvalCaseResult result(std::string id, double wer, bool passed, Strings hits = {}, Strings reasons = {},
                                Strings allowed = {}) {
  DecodeHintEvalCaseResult c;
  c.id = std::move(id);
  c.engine = "auto";
  c.baseline.wer = 0.5;
  c.candidate.wer = wer;
  c.candidate.focus_hits = std::move(hits);
  c.delta_wer = wer - 0.5;
  c.passed = passed;
  c.failure_reasons = std::move(reasons);
  c.allowed_failure_reasons = std::move(allowed);
  c.status = !passed ? "fail" : c.allowed_failure_reasons.empty() ? "pass" : "allowed-failure";
  return c;
}

DecodeHintEvalReport report_of(std::vector<DecodeHintEvalCaseResult> cases, std::string generated_at) {
  DecodeHintEvalReport r;
  r.generated_at = std::move(generated_at);
  r.corpus_path = "corpus.json";
  r.cases = std::move(cases);
  for (const auto& c : r.cases)
    for (const auto& reason : c.failure_reasons) r.failure_messages.push_back(c.id + " " + reason);
  r.totals.cases_total = r.cases.size();
  for (const auto& c : r.cases) {
    ++(c.passed ? r.totals.cases_passed : r.totals.cases_failed);
    if (c.status == "allowed-failure") ++r.totals.cases_allowed_failures;
    if (c.delta_wer < 0) ++r.totals.improved_cases;
    if (c.delta_wer > 0) ++r.totals.regressed_cases;
    r.totals.average_delta_wer += c.delta_wer / static_cast<double>(r.cases.size());
  }
  return r;
}

DecodeHintEvalRequest request_into(const fs::path& root) {
  return {"orvane autoresearch decode-hints", "2026-03-04T10:05:07+01:00", "corpus.json", root, std::nullopt, {}};
}

TEST(DecodeHintSummary, Golden) {
  DecodeHintEvalReport r = report_of(
      {result("a", 0.25, true, {}, {}, {"missing required hinted term 'X'"}),
       result("b", 0.5, false, {}, {"missing required hinted term 'Y'", "contains forbidden hinted term 'Z'"})},
      "2026-03-04T09:05:07+00:00");
  r.totals.average_delta_wer = -0.0125;
  EXPECT_EQ(render_decode_hint_eval_summary(r), R"(# Decode Hint Eval Summary

- Verdict: **FAIL**
- Corpus: `corpus.json`
- Generated at: `2026-03-04T09:05:07+00:00`
- Cases: 2
- Passed: 1
- Failed: 1
- Allowed failures: 1
- Improved cases: 1
- Regressed cases: 0
- Average candidate-minus-baseline WER delta: `-0.0125`

## Case results

- `a`: pass [allowed-failure] (`0.5000` -> `0.2500`, delta `-0.2500`)
  allowed failures: missing required hinted term 'X'
- `b`: fail [fail] (`0.5000` -> `0.5000`, delta `0.0000`)
  reasons: missing required hinted term 'Y'; contains forbidden hinted term 'Z'

## Failure messages

- b missing required hinted term 'Y'
- b contains forbidden hinted term 'Z')");

  const DecodeHintEvalReport allowed = report_of({result("a", 0.25, true, {}, {}, {"r"})}, "t");
  const std::string text = render_decode_hint_eval_summary(allowed);
  EXPECT_NE(text.find("- Verdict: **PASS WITH ALLOWED FAILURES**"), std::string::npos);
  EXPECT_EQ(text.find("## Failure messages"), std::string::npos);
  EXPECT_TRUE(text.ends_with("  allowed failures: r")) << text;
  EXPECT_NE(render_decode_hint_eval_summary(report_of({result("a", 0.5, true)}, "t")).find("**PASS**"),
            std::string::npos);
}

TEST(DecodeHintArtifacts, PrivateFoldersOfDurableFilesNeverShared) {
  TempDir dir;
  const fs::path root = dir / "not" / "yet";
  const DecodeHintEvalReport report = report_of({result("a", 0.25, true)}, "2026-03-04T09:05:07+00:00");
  const auto first = write_decode_hint_eval_artifacts(request_into(root), report);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->run_dir.parent_path(), root);
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(first->run_dir), 0700u);
  const std::string stamp = first->run_dir.filename().string();
  ASSERT_EQ(stamp.size(), 20u) << stamp;
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_EQ(stamp.back(), 'Z');
  for (const fs::path& p :
       {first->request_json, first->results_json, first->baseline_json, first->candidate_json, first->summary_md}) {
    EXPECT_EQ(p.parent_path(), first->run_dir);
    EXPECT_EQ(mode_of(p), 0600u) << p;
  }
  EXPECT_EQ(first->summary_md.filename(), "summary.md");
  EXPECT_EQ(read_text(first->results_json), pretty_text(report));
  EXPECT_EQ(read_text(first->request_json).find("\"gitCommit\": null"),
            read_text(first->request_json).find("\"gitCommit\""));
  EXPECT_TRUE(json::read<DecodeHintEvalTranscriptSet>(read_text(first->baseline_json)));
  EXPECT_EQ(std::distance(fs::directory_iterator(first->run_dir), fs::directory_iterator()), 5);

  // A second run in the same second gets a folder of its own; the first stays whole.
  const DecodeHintEvalReport other = report_of({result("b", 0.75, false, {}, {"r"})}, "2026-03-04T09:05:08+00:00");
  const auto second = write_decode_hint_eval_artifacts(request_into(root), other);
  const auto third = write_decode_hint_eval_artifacts(request_into(root), other);
  ASSERT_TRUE(second && third);
  EXPECT_NE(second->run_dir, first->run_dir);
  EXPECT_NE(third->run_dir, second->run_dir);
  EXPECT_EQ(read_text(first->results_json), pretty_text(report));
  if (second->run_dir.filename().string().starts_with(stamp)) {
    EXPECT_EQ(second->run_dir.filename().string(), stamp + "-2");
  }
}

TEST(DecodeHintArtifacts, AFailedWriteReportsIt) {
  TempDir dir;
  write_text(dir / "file", "x");
  const auto blocked = write_decode_hint_eval_artifacts(request_into(dir / "file" / "root"), report_of({}, "t"));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().text().starts_with("I/O error: ")) << blocked.error().text();
}

class DecodeHintComparison : public ::testing::Test {
 protected:
  fs::path save(const std::string& name, const DecodeHintEvalReport& r) {
    const fs::path p = dir_ / name;
    write_text(p, pretty_text(r));
    return p;
  }
  TempDir dir_;
};

TEST_F(DecodeHintComparison, CaseByCaseOnTheCandidates) {
  const auto left = save("left.json", report_of({result("b", 0.5, true, {"alpha", "beta"}), result("a", 0.4, true),
                                                 result("B", 0.3, false, {}, {"r1"}), result("gone", 0.2, true, {"g"})},
                                                "l"));
  const auto right = save("right.json", report_of({result("b", 0.25, false, {"beta", "gamma", "gamma"}, {"r2", "r2"}),
                                                   result("a", 0.4, true), result("B", 0.6, true, {}, {}, {"allowed"}),
                                                   result("new", 0.1, false, {"h"}, {"r", "r"})},
                                                  "r"));
  const auto cmp = compare_decode_hint_eval_reports(left, right);
  ASSERT_TRUE(cmp) << cmp.error().text();
  EXPECT_EQ(cmp->left_path, left);
  Strings ids;
  for (const auto& c : cmp->cases) ids.push_back(c.id);
  EXPECT_EQ(ids, (Strings{"B", "a", "b", "gone", "new"}));
  const auto& b = cmp->cases[2];
  EXPECT_EQ(b.status, "shared");
  EXPECT_DOUBLE_EQ(*b.candidate_wer_delta, -0.25);
  EXPECT_EQ(b.gained_focus_hits, Strings{"gamma"});
  EXPECT_EQ(b.lost_focus_hits, Strings{"alpha"});
  EXPECT_EQ(b.newly_missing_terms, Strings{"r2"});  // twice on the right, once here
  EXPECT_EQ(cmp->cases[0].resolved_failures, Strings{"r1"});
  EXPECT_EQ(cmp->cases[0].newly_allowed_failures, Strings{"allowed"});
  const auto& added = cmp->cases[4];
  EXPECT_EQ(added.status, "added");
  EXPECT_FALSE(added.left_candidate_wer || added.candidate_wer_delta || added.left_passed);
  EXPECT_EQ(added.newly_missing_terms, (Strings{"r", "r"}));
  EXPECT_EQ(cmp->cases[3].status, "removed");
  EXPECT_EQ(cmp->cases[3].lost_focus_hits, Strings{"g"});
  const auto& t = cmp->totals;
  EXPECT_EQ(t.shared_cases, 3u);
  EXPECT_EQ(t.added_cases, 1u);
  EXPECT_EQ(t.removed_cases, 1u);
  EXPECT_EQ(t.improved_cases, 1u);
  EXPECT_EQ(t.regressed_cases, 1u);
  EXPECT_EQ(t.unchanged_cases, 1u);
  EXPECT_EQ(t.newly_passing_cases, 1u);
  EXPECT_EQ(t.newly_failing_cases, 1u);  // "b" improved its WER but stopped passing

  const std::string summary = render_decode_hint_eval_comparison_summary(*cmp);
  for (std::string_view line :
       {"# Decode Hint Eval Comparison\n\n- Left: `", "\n- Shared cases: 3\n- Added cases: 1\n- Removed cases: 1\n",
        "- Newly failing: 1\n\n## Case deltas\n\n- `B` [shared]: candidate WER `0.3000` -> `0.6000` (delta `0.3000`)\n"
        "  resolved failures: r1\n  new allowed failures: allowed\n",
        "- `b` [shared]: candidate WER `0.5000` -> `0.2500` (delta `-0.2500`)\n  gained hits: gamma\n  lost hits: "
        "alpha\n"
        "  new failures: r2\n",
        "- `gone` [removed]: removed case (left candidate WER `0.2000`)\n  lost hits: g\n",
        "- `new` [added]: new case on right with candidate WER `0.1000`\n  gained hits: h\n  new failures: r; r"})
    EXPECT_NE(summary.find(line), std::string::npos) << line << "\n---\n" << summary;
  EXPECT_FALSE(summary.ends_with("\n"));
}

TEST_F(DecodeHintComparison, ARunWithItselfIsUnchanged) {
  fs::create_directories(dir_ / "run");
  save("run/results.json", report_of({result("a", 0.3, true, {"x"}), result("b", 0.2, false, {}, {"r"})}, "t"));
  const auto cmp = compare_decode_hint_eval_reports(dir_ / "run", dir_ / "run" / "results.json");
  ASSERT_TRUE(cmp);
  EXPECT_EQ(cmp->left_path, dir_ / "run" / "results.json");
  EXPECT_EQ(cmp->totals.unchanged_cases, 2u);
  EXPECT_EQ(cmp->totals.shared_cases, 2u);
  for (const auto& c : cmp->cases) {
    EXPECT_EQ(*c.candidate_wer_delta, 0.0);
    EXPECT_TRUE(c.gained_focus_hits.empty() && c.lost_focus_hits.empty() && c.newly_missing_terms.empty() &&
                c.resolved_failures.empty());
  }
}

TEST_F(DecodeHintComparison, UnreadableSidesFail) {
  fs::create_directories(dir_ / "empty-run");
  save("ok.json", report_of({}, "t"));
  const auto missing = compare_decode_hint_eval_reports(dir_ / "ok.json", dir_ / "empty-run");
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().cause());
  EXPECT_EQ(missing.error().cause()->kind(), IoErrorKind::NotFound);
  EXPECT_NE(missing.error().text().find((dir_ / "empty-run" / "results.json").string()), std::string::npos);
  write_text(dir_ / "bad.json", "{\"generatedAt\": \"t\",\n \"corpusPath\": 3}");
  const auto bad = compare_decode_hint_eval_reports(dir_ / "bad.json", dir_ / "ok.json");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("at line 2 column"), std::string::npos) << bad.error().text();
}

TEST_F(DecodeHintComparison, WritesItsFolder) {
  const auto side = save("side.json", report_of({result("a", 0.3, true)}, "t"));
  const auto cmp = compare_decode_hint_eval_reports(side, side);
  ASSERT_TRUE(cmp);
  const auto a = write_decode_hint_eval_comparison_artifacts(
      {"orvane autoresearch compare-decode-hints", "g", side, side, dir_ / "cmp"}, *cmp);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(mode_of(a->run_dir), 0700u);
  EXPECT_EQ(mode_of(a->comparison_json), 0600u);
  EXPECT_EQ(json::read<DecodeHintEvalComparisonReport>(read_text(a->comparison_json)), *cmp);
  EXPECT_EQ(read_text(a->summary_md), render_decode_hint_eval_comparison_summary(*cmp));
  EXPECT_TRUE(fs::exists(a->request_json));
}

class DecodeHintListing : public ::testing::Test {
 protected:
  void eval_run(const std::string& name, const DecodeHintEvalReport& r) {
    fs::create_directories(evals_ / name);
    write_text(evals_ / name / "results.json", pretty_text(r));
  }
  void comparison_run(const std::string& name, DecodeHintEvalComparisonReport r) {
    fs::create_directories(comparisons_ / name);
    write_text(comparisons_ / name / "comparison.json", pretty_text(r));
  }
  TempDir dir_;
  fs::path evals_ = dir_ / "decode-hints";
  fs::path comparisons_ = dir_ / "decode-hints-comparisons";
};

TEST_F(DecodeHintListing, NewestFirstAcrossBothKinds) {
  EXPECT_TRUE(list_decode_hint_runs_in(evals_, comparisons_, 10)->empty());
  eval_run("r1", report_of({result("a", 0.25, true)}, "2026-01-01T00:00:01+00:00"));
  eval_run("r2", report_of({result("a", 0.25, false, {}, {"x"})}, "2026-01-01T00:00:03+00:00"));
  eval_run("r3", report_of({result("a", 0.25, true, {}, {}, {"x"})}, "2026-01-01T00:00:02+00:00"));
  eval_run("clips", report_of({}, "2027-01-01T00:00:00+00:00"));
  fs::create_directories(evals_ / "unfinished");
  write_text(evals_ / "stray.json", "{}");
  fs::create_directory_symlink(evals_ / "r1", evals_ / "link");
  DecodeHintEvalComparisonReport mixed;
  mixed.generated_at = "2026-01-01T00:00:04+00:00";
  mixed.right_path = "right/results.json";
  mixed.totals = {3, 1, 0, 2, 1, 1, 0, 0};
  comparison_run("c1", mixed);
  DecodeHintEvalComparisonReport allowed;
  allowed.generated_at = "2026-01-01T00:00:00+00:00";
  allowed.cases.resize(1);
  allowed.cases[0].id = "a";
  allowed.cases[0].status = "shared";
  allowed.cases[0].resolved_allowed_failures = {"x"};
  allowed.totals.shared_cases = 1;
  comparison_run("c2", allowed);

  const auto runs = list_decode_hint_runs_in(evals_, comparisons_, 10);
  ASSERT_TRUE(runs) << runs.error().text();
  Strings order, statuses;
  for (const auto& r : *runs) {
    order.push_back(r.run_dir.filename().string());
    statuses.push_back(r.status);
  }
  EXPECT_EQ(order, (Strings{"c1", "r2", "r3", "r1", "c2"}));
  EXPECT_EQ(statuses, (Strings{"mixed", "fail", "allowed-failure", "pass", "allowed-failure-changed"}));
  const auto& c1 = runs->front();
  EXPECT_EQ(c1.kind, "decode-hints-comparison");
  EXPECT_EQ(c1.source_path, fs::path("right/results.json"));
  EXPECT_EQ(c1.cases_total, 4u);
  EXPECT_EQ(c1.cases_failed, 1u);
  EXPECT_EQ(c1.newly_passing_cases, 1u);
  EXPECT_EQ((*runs)[1].kind, "decode-hints");
  EXPECT_EQ((*runs)[1].summary_path, evals_ / "r2" / "summary.md");
  EXPECT_EQ((*runs)[1].source_path, fs::path("corpus.json"));

  EXPECT_EQ(list_decode_hint_runs_in(evals_, comparisons_, 2)->size(), 2u);
  EXPECT_TRUE(list_decode_hint_runs_in(evals_, comparisons_, 0)->empty());
}

TEST_F(DecodeHintListing, ATruncatedReportFailsTheListing) {
  eval_run("r1", report_of({result("a", 0.25, true)}, "2026-01-01T00:00:01+00:00"));
  const std::string whole = read_text(evals_ / "r1" / "results.json");
  write_text(evals_ / "r1" / "results.json", whole.substr(0, whole.size() / 2));
  const auto runs = list_decode_hint_runs_in(evals_, comparisons_, 10);
  ASSERT_FALSE(runs);
  EXPECT_NE(runs.error().text().find("at line"), std::string::npos) << runs.error().text();
}

}  // namespace
}  // namespace orvane::research::autoresearch
