// What an evaluation returns: per fixture the delivered nudges and their scores, the
// runner's policy and slow-lane state and the latency of each stage; for the suite
// the sums, the baseline verdict and the limits it used. Written as JSON (keys in
// declaration order) or as the fixed-width table of `coach eval`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/copilot/records.hpp"
#include "orvane/copilot_coach/runner.hpp"
#include "orvane/copilot_eval/clock.hpp"
#include "orvane/copilot_eval/fixture.hpp"

namespace orvane::copilot_eval {

// The seed of the synthesized partials, printed in every report.
inline constexpr std::uint64_t fixed_seed = 0x4F5256414E4501;
inline constexpr std::string_view eval_provider = "mock/scripted-v1 (no network)";

// A rate that is not finite is written as null.
struct RateMetric {
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 0;
  double rate = 0;

  // numerator / denominator, or `empty` when there is nothing to count.
  static RateMetric of(std::uint64_t numerator, std::uint64_t denominator, double empty);
  static const json::Record<RateMetric>& json_record();
  bool operator==(const RateMetric&) const = default;
};

// The nudge-quality rates.
struct QualityMetrics {
  RateMetric useful_nudge_precision;
  RateMetric opportunity_recall;
  RateMetric stale_nudge_rate;
  RateMetric contradiction_after_revision_rate;
  RateMetric duplicate_nagging_rate;
  RateMetric no_nudge_quality;

  static const json::Record<QualityMetrics>& json_record();
};

// The two-lane rates: strategy, refresh triggers, topic shifts, mode and feedback.
struct IntelligenceMetrics {
  RateMetric strategy_state_correctness;
  RateMetric strategy_trigger_recall;
  RateMetric topic_shift_recall;
  RateMetric topic_shift_grounding_rate;
  RateMetric mode_policy_accuracy;
  RateMetric feedback_adaptation_accuracy;

  static const json::Record<IntelligenceMetrics>& json_record();
};

struct LatencySummary {
  std::uint64_t samples = 0;
  std::optional<double> p50_ms;  // none without samples
  std::optional<double> p95_ms;

  static const json::Record<LatencySummary>& json_record();
  bool operator==(const LatencySummary&) const = default;
};

// Every stage, ordered by name.
using LatencyMap = std::map<std::string, LatencySummary>;

// One nudge the coach delivered during a replay, with what the scoring made of it.
struct NudgeOutcome {
  std::string id;
  copilot::NudgeKind kind = copilot::NudgeKind::Say;
  std::string text;
  std::string source_chip;
  copilot::NudgeOpportunity opportunity = copilot::NudgeOpportunity::General;
  std::uint8_t confidence = 0;
  std::uint64_t evidence_revision = 0;
  std::uint64_t evidence_time_ms = 0;  // audio time of the update behind its request
  std::uint64_t delivered_at_ms = 0;   // logical time of receipt
  bool grounded_in_partial = false;
  bool stale_at_delivery = false;
  bool contradiction_after_revision = false;
  bool duplicate_or_nagging = false;
  std::optional<std::string> matched_opportunity;  // left out of the JSON when none

  static const json::Record<NudgeOutcome>& json_record();
};

struct FixtureReport {
  std::string fixture_id;
  std::string description;
  ContentOrigin content_origin = ContentOrigin::Synthetic;
  std::uint64_t transcript_updates = 0;
  std::vector<NudgeOutcome> nudges;
  QualityMetrics quality;
  IntelligenceMetrics intelligence;
  copilot::PolicySnapshot policy;
  copilot_coach::DepthSnapshot depth;
  LatencyMap latency;

  static const json::Record<FixtureReport>& json_record();
};

struct EvalThresholds {
  double min_useful_nudge_precision = 0.9;
  double min_opportunity_recall = 0.9;
  double max_stale_nudge_rate = 0;
  double max_contradiction_after_revision_rate = 0;
  double max_duplicate_nagging_rate = 0;
  double min_no_nudge_quality = 1;
  double max_model_to_first_token_p95_ms = 100;
  double max_audio_to_nudge_p95_ms = 5000;
  double min_strategy_state_correctness = 1;
  double min_strategy_trigger_recall = 1;
  double min_topic_shift_recall = 1;
  double min_topic_shift_grounding_rate = 1;
  double min_mode_policy_accuracy = 1;
  double min_feedback_adaptation_accuracy = 1;

  static const json::Record<EvalThresholds>& json_record();
};

struct EvalSummary {
  std::uint64_t fixtures = 0;
  std::uint64_t transcript_updates = 0;
  std::uint64_t nudges = 0;
  QualityMetrics quality;
  IntelligenceMetrics intelligence;
  LatencyMap latency;
  bool baseline_passed = false;
  std::vector<std::string> baseline_failures;

  static const json::Record<EvalSummary>& json_record();
};

struct EvalReport {
  std::uint32_t suite_version = 1;
  std::uint64_t fixed_seed = copilot_eval::fixed_seed;
  EvalMode mode = EvalMode::Accelerated;
  std::string provider{eval_provider};
  std::vector<FixtureReport> fixtures;
  EvalSummary summary;
  EvalThresholds thresholds;

  static const json::Record<EvalReport>& json_record();
};

// The report as `coach eval` prints it: two-lane rows, quality rows, the verdict and
// the failures, each line ending in a line feed.
std::string render_report_table(const EvalReport& report);

}  // namespace orvane::copilot_eval

namespace orvane::json {

template <>
struct EnumForms<copilot_eval::EvalMode> {
  static constexpr std::array<std::string_view, 2> forms = {"real_time", "accelerated"};
};

}  // namespace orvane::json
