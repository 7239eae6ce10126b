// The evaluation's arithmetic: latency percentiles per stage, the scores of one
// replayed fixture, and the suite's sums checked against the baselines.
#pragma once

#include <expected>
#include <vector>

#include "orvane/copilot_coach/runner.hpp"
#include "orvane/copilot_eval/error.hpp"
#include "orvane/copilot_eval/fixture.hpp"
#include "orvane/copilot_eval/replay.hpp"
#include "orvane/copilot_eval/report.hpp"

namespace orvane::copilot_eval {

// All eight stages, with or without samples; percentiles at the ceiling index.
LatencyMap summarize_latency(const std::vector<copilot_coach::LatencyRecord>& records);

// Marks the replay's nudges (matched label, duplicates, contradictions) and builds
// the fixture's report.
FixtureReport score_fixture(const EvalFixture& fixture, ReplayRecord replay);

// The baseline messages, in check order.
std::vector<std::string> baseline_failures(const EvalSummary& summary, const EvalThresholds& thresholds);

// Validates and replays each fixture in turn; the first failure ends the suite.
std::expected<EvalReport, EvalError> run_suite(const std::vector<EvalFixture>& fixtures, EvalMode mode);

}  // namespace orvane::copilot_eval
