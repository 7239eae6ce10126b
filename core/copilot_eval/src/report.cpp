// The report's record tables. The report is only ever written, so the slow lane's
// snapshot has a writer alone.
#include "orvane/copilot_eval/report.hpp"

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::copilot_eval {

namespace {

json::Json reasons_json(const std::vector<copilot::StrategyRefreshReason>& reasons) {
  json::Json out = json::Json::array();
  for (auto r : reasons) out.push_back(std::string(copilot::refresh_reason_text(r)));
  return out;
}

struct DepthSnapshotCodec {
  static json::Read<copilot_coach::DepthSnapshot> read(json::Reader& r) {
    return std::unexpected(r.error("a depth snapshot is never read"));
  }
  static void write_into(const copilot_coach::DepthSnapshot& d, json::Json& out) {
    const copilot::StrategyState& s = d.latest_strategy;
    out = json::Json::object();
    out["latest_strategy"] = {{"open_threads", s.open_threads},
                              {"unmet_goal_items", s.unmet_goal_items},
                              {"unresolved_objections", s.unresolved_objections},
                              {"steer_toward", s.steer_toward},
                              {"rendered", s.rendered},
                              {"evidence_revision", s.evidence_revision}};
    out["strategy_updates"] = d.strategy_updates;
    out["grounding_refreshes"] = d.grounding_refreshes;
    out["topic_shifts"] = d.topic_shifts;
    out["decisive_finals"] = d.decisive_finals;
    out["latest_processed_revision"] =
        d.latest_processed_revision ? json::Json(*d.latest_processed_revision) : json::Json(nullptr);
    out["last_strategy_reason"] = d.last_strategy_reason
                                      ? json::Json(std::string(copilot::refresh_reason_text(*d.last_strategy_reason)))
                                      : json::Json(nullptr);
    out["strategy_update_reasons"] = reasons_json(d.strategy_update_reasons);
    out["strategy_update_revisions"] = d.strategy_update_revisions;
    out["grounding_refresh_revisions"] = d.grounding_refresh_revisions;
    out["topic_shift_revisions"] = d.topic_shift_revisions;
    out["last_grounding_error"] = d.last_grounding_error ? json::Json(*d.last_grounding_error) : json::Json(nullptr);
    out["last_strategy_error"] = d.last_strategy_error ? json::Json(*d.last_strategy_error) : json::Json(nullptr);
  }
};

}  // namespace

RateMetric RateMetric::of(std::uint64_t numerator, std::uint64_t denominator, double empty) {
  return {numerator, denominator,
          denominator == 0 ? empty : static_cast<double>(numerator) / static_cast<double>(denominator)};
}

const json::Record<RateMetric>& RateMetric::json_record() {
  static const json::Record<RateMetric> r{"RateMetric",
                                          {
                                              json::required("numerator", &RateMetric::numerator),
                                              json::required("denominator", &RateMetric::denominator),
                                              json::required("rate", &RateMetric::rate),
                                          }};
  return r;
}

const json::Record<QualityMetrics>& QualityMetrics::json_record() {
  using Q = QualityMetrics;
  static const json::Record<Q> r{
      "QualityMetrics",
      {
          json::required("useful_nudge_precision", &Q::useful_nudge_precision),
          json::required("opportunity_recall", &Q::opportunity_recall),
          json::required("stale_nudge_rate", &Q::stale_nudge_rate),
          json::required("contradiction_after_revision_rate", &Q::contradiction_after_revision_rate),
          json::required("duplicate_nagging_rate", &Q::duplicate_nagging_rate),
          json::required("no_nudge_quality", &Q::no_nudge_quality),
      }};
  return r;
}

const json::Record<IntelligenceMetrics>& IntelligenceMetrics::json_record() {
  using I = IntelligenceMetrics;
  static const json::Record<I> r{"IntelligenceMetrics",
                                 {
                                     json::required("strategy_state_correctness", &I::strategy_state_correctness),
                                     json::required("strategy_trigger_recall", &I::strategy_trigger_recall),
                                     json::required("topic_shift_recall", &I::topic_shift_recall),
                                     json::required("topic_shift_grounding_rate", &I::topic_shift_grounding_rate),
                                     json::required("mode_policy_accuracy", &I::mode_policy_accuracy),
                                     json::required("feedback_adaptation_accuracy", &I::feedback_adaptation_accuracy),
                                 }};
  return r;
}

const json::Record<LatencySummary>& LatencySummary::json_record() {
  static const json::Record<LatencySummary> r{"LatencySummary",
                                              {
                                                  json::required("samples", &LatencySummary::samples),
                                                  json::optional("p50_ms", &LatencySummary::p50_ms),
                                                  json::optional("p95_ms", &LatencySummary::p95_ms),
                                              }};
  return r;
}

const json::Record<NudgeOutcome>& NudgeOutcome::json_record() {
  using N = NudgeOutcome;
  static const json::Record<N> r{
      "NudgeOutcome",
      {
          json::required("id", &N::id),
          json::required("kind", &N::kind),
          json::required("text", &N::text),
          json::required("source_chip", &N::source_chip),
          json::required<copilot::NudgeOpportunityCodec>("opportunity", &N::opportunity),
          json::required("confidence", &N::confidence),
          json::required("evidence_revision", &N::evidence_revision),
          json::required("evidence_time_ms", &N::evidence_time_ms),
          json::required("delivered_at_ms", &N::delivered_at_ms),
          json::required("grounded_in_partial", &N::grounded_in_partial),
          json::required("stale_at_delivery", &N::stale_at_delivery),
          json::required("contradiction_after_revision", &N::contradiction_after_revision),
          json::required("duplicate_or_nagging", &N::duplicate_or_nagging),
          json::optional("matched_opportunity", &N::matched_opportunity, json::Write::unless_empty),
      }};
  return r;
}

const json::Record<FixtureReport>& FixtureReport::json_record() {
  using F = FixtureReport;
  static const json::Record<F> r{"FixtureReport",
                                 {
                                     json::required("fixture_id", &F::fixture_id),
                                     json::required("description", &F::description),
                                     json::required("content_origin", &F::content_origin),
                                     json::required("transcript_updates", &F::transcript_updates),
                                     json::required("nudges", &F::nudges),
                                     json::required("quality", &F::quality),
                                     json::required("intelligence", &F::intelligence),
                                     json::required("policy", &F::policy),
                                     json::required<DepthSnapshotCodec>("depth", &F::depth),
                                     json::required("latency", &F::latency),
                                 }};
  return r;
}

const json::Record<EvalThresholds>& EvalThresholds::json_record() {
  using T = EvalThresholds;
  static const json::Record<T> r{
      "EvalThresholds",
      {
          json::required("min_useful_nudge_precision", &T::min_useful_nudge_precision),
          json::required("min_opportunity_recall", &T::min_opportunity_recall),
          json::required("max_stale_nudge_rate", &T::max_stale_nudge_rate),
          json::required("max_contradiction_after_revision_rate", &T::max_contradiction_after_revision_rate),
          json::required("max_duplicate_nagging_rate", &T::max_duplicate_nagging_rate),
          json::required("min_no_nudge_quality", &T::min_no_nudge_quality),
          json::required("max_model_to_first_token_p95_ms", &T::max_model_to_first_token_p95_ms),
          json::required("max_audio_to_nudge_p95_ms", &T::max_audio_to_nudge_p95_ms),
          json::required("min_strategy_state_correctness", &T::min_strategy_state_correctness),
          json::required("min_strategy_trigger_recall", &T::min_strategy_trigger_recall),
          json::required("min_topic_shift_recall", &T::min_topic_shift_recall),
          json::required("min_topic_shift_grounding_rate", &T::min_topic_shift_grounding_rate),
          json::required("min_mode_policy_accuracy", &T::min_mode_policy_accuracy),
          json::required("min_feedback_adaptation_accuracy", &T::min_feedback_adaptation_accuracy),
      }};
  return r;
}

const json::Record<EvalSummary>& EvalSummary::json_record() {
  using S = EvalSummary;
  static const json::Record<S> r{"EvalSummary",
                                 {
                                     json::required("fixtures", &S::fixtures),
                                     json::required("transcript_updates", &S::transcript_updates),
                                     json::required("nudges", &S::nudges),
                                     json::required("quality", &S::quality),
                                     json::required("intelligence", &S::intelligence),
                                     json::required("latency", &S::latency),
                                     json::required("baseline_passed", &S::baseline_passed),
                                     json::required("baseline_failures", &S::baseline_failures),
                                 }};
  return r;
}

const json::Record<EvalReport>& EvalReport::json_record() {
  using E = EvalReport;
  static const json::Record<E> r{"EvalReport",
                                 {
                                     json::required("suite_version", &E::suite_version),
                                     json::required("fixed_seed", &E::fixed_seed),
                                     json::required("mode", &E::mode),
                                     json::required("provider", &E::provider),
                                     json::required("fixtures", &E::fixtures),
                                     json::required("summary", &E::summary),
                                     json::required("thresholds", &E::thresholds),
                                 }};
  return r;
}

}  // namespace orvane::copilot_eval
