#include "commands/coach_eval_records.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::cli_app {

std::optional<std::uint64_t> ceiling_percentile(std::vector<std::uint64_t> samples, double q) {
  if (samples.empty()) return std::nullopt;
  std::ranges::sort(samples);
  const double product = std::clamp(q, 0.0, 1.0) * static_cast<double>(samples.size());
  const auto rank = static_cast<std::size_t>(std::ceil(product));
  return samples[rank == 0 ? 0 : std::min(rank, samples.size()) - 1];
}

ModelLatencyStats latency_stats(std::span<const std::uint64_t> samples_ms) {
  const std::vector<std::uint64_t> samples(samples_ms.begin(), samples_ms.end());
  return {samples.size(), ceiling_percentile(samples, 0.5), ceiling_percentile(samples, 0.95)};
}

const json::Record<ModelLatencyStats>& ModelLatencyStats::json_record() {
  using L = ModelLatencyStats;
  static const json::Record<L> r{"LatencyStats",
                                 {
                                     json::required("samples", &L::samples),
                                     json::optional("p50_ms", &L::p50_ms),
                                     json::optional("p95_ms", &L::p95_ms),
                                 }};
  return r;
}

const json::Record<ModelEvalQuality>& ModelEvalQuality::json_record() {
  using Q = ModelEvalQuality;
  static const json::Record<Q> r{"ModelEvalQuality",
                                 {
                                     json::required("useful_nudge_precision", &Q::useful_nudge_precision),
                                     json::required("opportunity_recall", &Q::opportunity_recall),
                                     json::required("no_nudge_quality", &Q::no_nudge_quality),
                                 }};
  return r;
}

const json::Record<ModelEvalSample>& ModelEvalSample::json_record() {
  using S = ModelEvalSample;
  using json::Write;
  static const json::Record<S> r{
      "ModelEvalSample",
      {
          json::required("fixture_id", &S::fixture_id),
          json::required("evidence_utterance_sequence", &S::evidence_utterance_sequence),
          json::required("evidence_time_ms", &S::evidence_time_ms),
          json::optional("ttft_ms", &S::ttft_ms),
          json::required("total_ms", &S::total_ms),
          json::required("schema_valid", &S::schema_valid),
          json::required("visible_after_policy", &S::visible_after_policy),
          json::optional("matched_opportunity", &S::matched_opportunity, Write::unless_empty),
          json::optional("draft", &S::draft, Write::unless_empty),
          json::optional("error", &S::error, Write::unless_empty),
      }};
  return r;
}

const json::Record<ModelEvalReport>& ModelEvalReport::json_record() {
  using R = ModelEvalReport;
  static const json::Record<R> r{"ModelEvalReport",
                                 {
                                     json::required("suite_version", &R::suite_version),
                                     json::required("mode", &R::mode),
                                     json::required("provider", &R::provider),
                                     json::required("model", &R::model),
                                     json::required("fixtures", &R::fixtures),
                                     json::required("requests", &R::requests),
                                     json::required("schema_valid", &R::schema_valid),
                                     json::required("visible_nudges", &R::visible_nudges),
                                     json::required("quality", &R::quality),
                                     json::required("ttft", &R::ttft),
                                     json::required("total", &R::total),
                                     json::required("samples", &R::samples),
                                 }};
  return r;
}

std::string model_eval_report_json(const ModelEvalReport& report) { return json::write(report).dump(2); }

}  // namespace orvane::cli_app
