#include "orvane/copilot_eval/scoring.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "orvane/base/json/nlohmann.hpp"

namespace scoring_test {

using namespace orvane::copilot_eval;
namespace copilot = orvane::copilot;
namespace coach = orvane::copilot_coach;

std::vector<coach::LatencyRecord> delivered_after(std::initializer_list<std::uint64_t> us) {
  std::vector<coach::LatencyRecord> out;
  for (std::uint64_t v : us) {
    coach::LatencyRecord r;
    r.delivered_us = v;
    out.push_back(r);
  }
  return out;
}

TEST(LatencySummary, PercentilesAtTheCeilingIndex) {
  struct Case {
    std::vector<coach::LatencyRecord> records;
    double p50;
    double p95;
  };
  std::vector<coach::LatencyRecord> twenty, twenty_one;
  for (std::uint64_t i = 20; i >= 1; --i) twenty.push_back(delivered_after({i * 1000})[0]);
  twenty_one = twenty;
  twenty_one.push_back(delivered_after({21'000})[0]);
  const Case cases[] = {
      {delivered_after({7'500}), 7.5, 7.5},
      {delivered_after({9'000, 2'000}), 2.0, 9.0},
      {twenty, 10.0, 19.0},
      {twenty_one, 11.0, 20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records.size());
    const auto summary = summarize_latency(c.records).at("audio_to_nudge");
    EXPECT_EQ(summary.samples, c.records.size());
    EXPECT_EQ(summary.p50_ms, c.p50);
    EXPECT_EQ(summary.p95_ms, c.p95);
  }
  // Every stage has an entry; one without samples has no percentiles.
  const auto stages = summarize_latency({});
  ASSERT_EQ(stages.size(), 8u);
  EXPECT_EQ(stages.begin()->first, "audio_to_nudge");
  EXPECT_FALSE(stages.at("model_to_first_token").p95_ms);
  const auto json = orvane::json::write(stages.at("context_to_model"));
  EXPECT_TRUE(json.at("p50_ms").is_null());
  EXPECT_TRUE(json.at("p95_ms").is_null());
}

EvalFixture labelled() {
  EvalFixture f;
  f.schema_version = 1;
  f.id = "scored";
  f.goal = "g";
  f.labels.opportunities = {{"owner", 0, 1000, copilot::NudgeKind::Clarify, {"owner"}}};
  return f;
}

NudgeOutcome nudge(std::string text, std::uint64_t evidence_ms, std::uint64_t delivered_ms,
                   copilot::NudgeKind kind = copilot::NudgeKind::Clarify) {
  NudgeOutcome n;
  n.kind = kind;
  n.text = std::move(text);
  n.evidence_time_ms = evidence_ms;
  n.delivered_at_ms = delivered_ms;
  return n;
}

TEST(RateMetricJson, NotFiniteIsNull) {
  const auto json = orvane::json::write(RateMetric{3, 0, std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(orvane::json::dump(json), R"({"numerator":3,"denominator":0,"rate":null})");
}

TEST(FixtureScoring, OpportunitiesAndDuplicates) {
  ReplayRecord replay;
  replay.nudges = {
      nudge("Name the OWNER", 1000, 1100),                  // on the label's end: useful
      nudge("Name the owner, again", 500, 1200),            // the same label again: a duplicate
      nudge("Owner?", 500, 1300, copilot::NudgeKind::Ask),  // another kind: no match at all
      nudge("Ask something", 5000, 10'000, copilot::NudgeKind::Ask),
      nudge("ask  SOMETHING", 5000, 40'000, copilot::NudgeKind::Ask),  // 30,000 ms later: a repeat
      nudge("Ask something", 5000, 70'001, copilot::NudgeKind::Ask),   // 30,001 ms later: not
  };
  const FixtureReport r = score_fixture(labelled(), replay);
  ASSERT_EQ(r.nudges.size(), 6u);
  EXPECT_EQ(r.nudges[0].matched_opportunity, "owner");
  EXPECT_FALSE(r.nudges[0].duplicate_or_nagging);
  EXPECT_FALSE(r.nudges[1].matched_opportunity);
  EXPECT_TRUE(r.nudges[1].duplicate_or_nagging);
  EXPECT_FALSE(r.nudges[2].matched_opportunity);
  EXPECT_FALSE(r.nudges[2].duplicate_or_nagging);
  EXPECT_FALSE(r.nudges[3].duplicate_or_nagging);
  EXPECT_TRUE(r.nudges[4].duplicate_or_nagging);
  EXPECT_FALSE(r.nudges[5].duplicate_or_nagging);
  EXPECT_EQ(r.quality.useful_nudge_precision, RateMetric::of(1, 6, 1));
  EXPECT_EQ(r.quality.opportunity_recall, RateMetric::of(1, 1, 1));
  EXPECT_EQ(r.quality.duplicate_nagging_rate, RateMetric::of(2, 6, 0));
  // Only the matched nudge carries the key.
  EXPECT_TRUE(orvane::json::write(r.nudges[0]).contains("matched_opportunity"));
  EXPECT_FALSE(orvane::json::write(r.nudges[1]).contains("matched_opportunity"));
}

TEST(FixtureScoring, EmptyDenominators) {
  EvalFixture f = labelled();
  f.labels.opportunities.clear();
  const FixtureReport r = score_fixture(f, ReplayRecord{});
  const std::pair<RateMetric, double> rates[] = {
      {r.quality.useful_nudge_precision, 1},
      {r.quality.opportunity_recall, 1},
      {r.quality.stale_nudge_rate, 0},
      {r.quality.contradiction_after_revision_rate, 0},
      {r.quality.duplicate_nagging_rate, 0},
      {r.quality.no_nudge_quality, 1},
      {r.intelligence.strategy_state_correctness, 1},
      {r.intelligence.strategy_trigger_recall, 1},
      {r.intelligence.topic_shift_recall, 1},
      {r.intelligence.topic_shift_grounding_rate, 1},
      {r.intelligence.mode_policy_accuracy, 1},
      {r.intelligence.feedback_adaptation_accuracy, 1},
  };
  for (const auto& [metric, rate] : rates) {
    EXPECT_EQ(metric.denominator, 0u);
    EXPECT_EQ(metric.rate, rate);
  }
}

TEST(FixtureScoring, ContradictionAfterARevision) {
  EvalFixture f = labelled();
  f.labels.revision_reversals = {{1, "approve", "reject"}};
  ReplayRecord replay;
  copilot::CopilotUtterance approve;
  approve.utterance_sequence = 1;
  approve.update_kind = copilot::UpdateKind::Partial;
  approve.text = "Approve the rollout";
  replay.requests[1].request.transcript = {approve};
  FixtureUpdate first, later;
  first.utterance_sequence = later.utterance_sequence = 1;
  first.sequence = 1;
  first.text = "Approve the rollout";
  later.sequence = 2;
  later.text = "Reject the rollout";
  later.delivered_ms = 400;
  replay.updates = {first, later};
  NudgeOutcome grounded = nudge("Confirm approval", 300, 350, copilot::NudgeKind::Say);
  grounded.grounded_in_partial = true;
  grounded.evidence_revision = 1;
  NudgeOutcome after = grounded;
  after.delivered_at_ms = 400;  // delivered with the reversal, not before it
  replay.nudges = {grounded, after};
  const FixtureReport r = score_fixture(f, replay);
  EXPECT_TRUE(r.nudges[0].contradiction_after_revision);
  EXPECT_FALSE(r.nudges[1].contradiction_after_revision);
  EXPECT_EQ(r.quality.contradiction_after_revision_rate, RateMetric::of(1, 2, 0));
}

EvalSummary passing_summary() {
  EvalSummary s;
  for (RateMetric* m : {&s.quality.useful_nudge_precision, &s.quality.opportunity_recall, &s.quality.no_nudge_quality,
                        &s.intelligence.strategy_state_correctness, &s.intelligence.strategy_trigger_recall,
                        &s.intelligence.topic_shift_recall, &s.intelligence.topic_shift_grounding_rate,
                        &s.intelligence.mode_policy_accuracy, &s.intelligence.feedback_adaptation_accuracy})
    *m = RateMetric::of(1, 1, 1);
  s.latency = summarize_latency({});
  s.latency["model_to_first_token"] = {1, 20.0, 100.0};
  s.latency["audio_to_nudge"] = {1, 20.0, 5000.0};
  return s;
}

TEST(Baseline, LimitsAndTheirMessages) {
  const EvalThresholds t;
  EvalSummary s = passing_summary();
  EXPECT_TRUE(baseline_failures(s, t).empty());  // ceilings are inclusive
  s.quality.useful_nudge_precision = RateMetric::of(9, 10, 1);
  EXPECT_TRUE(baseline_failures(s, t).empty());
  s.quality.useful_nudge_precision = RateMetric::of(8999, 10000, 1);
  s.quality.stale_nudge_rate = RateMetric::of(1, 4, 0);
  s.latency["audio_to_nudge"] = {2, 20.0, 5000.5};
  EXPECT_EQ(baseline_failures(s, t), (std::vector<std::string>{
                                         "useful_nudge_precision 0.8999 is below minimum 0.9000",
                                         "stale_nudge_rate 0.2500 exceeds maximum 0.0000",
                                         "audio_to_nudge_p95_ms 5000.500 exceeds maximum 5000.000",
                                     }));
  s = passing_summary();
  s.latency = summarize_latency({});
  EXPECT_EQ(baseline_failures(s, t), (std::vector<std::string>{
                                         "model_to_first_token_p95_ms has no samples",
                                         "audio_to_nudge_p95_ms has no samples",
                                     }));
}

TEST(Suite, RefusesNothingToRunAndStopsAtAnInvalidFixture) {
  auto none = run_suite({}, EvalMode::Accelerated);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "invalid copilot eval fixture 'suite': at least one fixture is required");

  EvalFixture good = labelled();
  FixtureUtterance u;
  u.utterance_sequence = 1;
  u.duration_ms = 1000;
  u.final_text = "Routine words only.";
  good.transcript = {u};
  EvalFixture bad = good;
  bad.id = "second";
  bad.schema_version = 2;
  auto stopped = run_suite({good, bad}, EvalMode::Accelerated);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(),
            "invalid copilot eval fixture 'second': schema_version 2 does not match suite version 1");

  // A suite without a delivered nudge: perfect rates, yet no latency to judge.
  auto quiet = run_suite({good}, EvalMode::Accelerated);
  ASSERT_TRUE(quiet) << quiet.error().text();
  EXPECT_EQ(quiet->summary.nudges, 0u);
  EXPECT_EQ(quiet->summary.quality.useful_nudge_precision.rate, 1.0);
  EXPECT_EQ(quiet->summary.quality.stale_nudge_rate.rate, 0.0);
  EXPECT_FALSE(quiet->summary.baseline_passed);
  EXPECT_EQ(quiet->summary.baseline_failures.back(), "audio_to_nudge_p95_ms has no samples");
}

TEST(ReportTable, Layout) {
  EvalReport report;
  report.summary = passing_summary();
  report.summary.baseline_passed = true;
  report.summary.nudges = 3;
  report.summary.quality.stale_nudge_rate = RateMetric::of(0, 3, 0);
  report.summary.quality.contradiction_after_revision_rate = RateMetric::of(0, 0, 0);
  report.summary.quality.duplicate_nagging_rate = RateMetric::of(0, 3, 0);
  FixtureReport wide;
  wide.fixture_id = "synthetic-a-fixture-id-of-forty-chars-xx";  // 40: cut to 31
  wide.intelligence = report.summary.intelligence;
  wide.intelligence.mode_policy_accuracy = RateMetric::of(1, 2, 1);
  wide.quality = report.summary.quality;
  wide.latency = summarize_latency({});
  FixtureReport accented = wide;
  accented.fixture_id = "réunion-é";  // 9 code points, 11 bytes
  accented.latency = report.summary.latency;
  report.fixtures = {wide, accented};
  const std::string table = render_report_table(report);
  // Every row of a block has the same number of code points, whatever its bytes.
  const std::string expected =
      "Copilot eval v1 | Accelerated | seed 22327053576455425 | mock/scripted-v1 (no network)\n"
      "two-lane                        strategy triggers topic grounding mode feedback\n"
      "synthetic-a-fixture-id-of-forty   100.0%   100.0% 100.0%    100.0%  50.0%   100.0%\n"
      "réunion-é                         100.0%   100.0% 100.0%    100.0%  50.0%   100.0%\n"
      "two-lane summary                  100.0%   100.0% 100.0%    100.0% 100.0%   100.0%\n"
      "fixture                         nudges precision stale contradict duplicate no-nudge audio->nudge p95\n"
      "synthetic-a-fixture-id-of-forty      0    100.0%   0.0%       0.0%      0.0%    100.0%              n/a\n"
      "réunion-é                            0    100.0%   0.0%       0.0%      0.0%    100.0%        5000.0 ms\n"
      "summary                              3    100.0%   0.0%       0.0%      0.0%    100.0%        5000.0 ms\n"
      "baseline: PASS\n";
  EXPECT_EQ(table, expected);

  report.summary.baseline_passed = false;
  report.summary.baseline_failures = {"one", "two"};
  const std::string failed = render_report_table(report);
  EXPECT_EQ(failed.substr(failed.find("baseline:")), "baseline: FAIL\n  - one\n  - two\n");
}

}  // namespace scoring_test
