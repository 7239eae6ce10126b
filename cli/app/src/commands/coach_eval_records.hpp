// The report of `coach eval --model`: the coaching corpus replayed against a real
// local model, one sample per request, with schema validity, what the nudge policy let
// through, the quality rates and the streaming latencies. Written as JSON with the
// members in declaration order; milliseconds are whole numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/copilot/records.hpp"
#include "orvane/copilot_eval/report.hpp"

namespace orvane::cli_app {

struct ModelLatencyStats {
  std::uint64_t samples = 0;
  std::optional<std::uint64_t> p50_ms;  // none without samples
  std::optional<std::uint64_t> p95_ms;

  static const json::Record<ModelLatencyStats>& json_record();
  bool operator==(const ModelLatencyStats&) const = default;
};

// The value at index ceil(q × n) − 1 of the sorted samples (0 when that product is 0),
// q clamped to 0..1: p50 of two samples is the smaller, p95 of twenty the 19th.
std::optional<std::uint64_t> ceiling_percentile(std::vector<std::uint64_t> samples, double q);
ModelLatencyStats latency_stats(std::span<const std::uint64_t> samples_ms);

struct ModelEvalQuality {
  copilot_eval::RateMetric useful_nudge_precision;
  copilot_eval::RateMetric opportunity_recall;
  copilot_eval::RateMetric no_nudge_quality;

  static const json::Record<ModelEvalQuality>& json_record();
};

struct ModelEvalSample {
  std::string fixture_id;
  std::uint64_t evidence_utterance_sequence = 0;
  std::uint64_t evidence_time_ms = 0;
  std::optional<std::uint64_t> ttft_ms;  // null when no token streamed
  std::uint64_t total_ms = 0;
  bool schema_valid = false;
  bool visible_after_policy = false;
  std::optional<std::string> matched_opportunity;        // left out when none
  std::optional<orvane::copilot::NudgeDraft> draft;       // left out when none
  std::optional<std::string> error;                       // left out when the request succeeded

  static const json::Record<ModelEvalSample>& json_record();
};

struct ModelEvalReport {
  std::uint32_t suite_version = 1;
  std::string mode = "accelerated";  // or "real_time"
  std::string provider = "ollama";
  std::string model;
  std::uint64_t fixtures = 0;
  std::uint64_t requests = 0;
  copilot_eval::RateMetric schema_valid;
  std::uint64_t visible_nudges = 0;
  ModelEvalQuality quality;
  ModelLatencyStats ttft;
  ModelLatencyStats total;
  std::vector<ModelEvalSample> samples;

  static const json::Record<ModelEvalReport>& json_record();
};

// The report pretty-printed with two-space indentation, as `--json` prints it.
std::string model_eval_report_json(const ModelEvalReport& report);

}  // namespace orvane::cli_app
