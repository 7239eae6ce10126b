// The `coach eval --model` report: ceiling-index percentiles, empty latencies as null,
// and the members a sample leaves out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/coach_eval_records.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace orvane::cli_app {
namespace coach_eval_records_test {

TEST(ModelEvalRecords, CeilingIndexPercentiles) {
  struct Case {
    std::vector<std::uint64_t> samples;
    double q;
    std::optional<std::uint64_t> value;
  };
  std::vector<std::uint64_t> twenty, twenty_one;
  for (std::uint64_t i = 1; i <= 21; ++i) (i <= 20 ? twenty : twenty_one).push_back(i * 10);
  twenty_one.insert(twenty_one.begin(), twenty.begin(), twenty.end());
  const std::vector<Case> cases = {
      {{}, 0.5, std::nullopt},
      {{7}, 0.5, 7},
      {{7}, 0.95, 7},
      {{30, 10}, 0.5, 10},  // the smaller of two
      {{30, 10}, 0.95, 30},
      {twenty, 0.95, 190},  // the 19th
      {twenty_one, 0.95, 200},
      {twenty_one, 0.5, 110},
      {{5, 6}, 0.0, 5},
      {{5, 6}, 2.0, 6},  // clamped to 1
  };
  for (const Case& c : cases)
    EXPECT_EQ(ceiling_percentile(c.samples, c.q), c.value) << c.samples.size() << " samples at " << c.q;
}

TEST(ModelEvalRecords, ReportKeysAndLeftOutMembers) {
  ModelEvalReport report;
  report.model = "qwen3.5:4b";
  report.fixtures = 1;
  report.requests = 2;
  report.schema_valid = copilot_eval::RateMetric::of(1, 2, 1.0);
  report.quality.opportunity_recall = copilot_eval::RateMetric::of(0, 0, 1.0);
  report.total = latency_stats(std::vector<std::uint64_t>{120, 80});

  ModelEvalSample ok;
  ok.fixture_id = "pricing";
  ok.evidence_utterance_sequence = 3;
  ok.evidence_time_ms = 4200;
  ok.ttft_ms = 40;
  ok.total_ms = 80;
  ok.schema_valid = true;
  ok.visible_after_policy = true;
  ok.matched_opportunity = "budget";
  ok.draft = orvane::copilot::NudgeDraft{orvane::copilot::NudgeKind::Ask, "Ask about budget", "budget",
                                         orvane::copilot::NudgeOpportunity::Evidence, 90};
  ModelEvalSample failed;
  failed.fixture_id = "pricing";
  failed.total_ms = 120;
  failed.error = "Ollama returned invalid nudge JSON: expected value";
  report.samples = {ok, failed};

  const std::string text = model_eval_report_json(report);
  const auto j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"suite_version", "mode", "provider", "model", "fixtures", "requests",
                                            "schema_valid", "visible_nudges", "quality", "ttft", "total",
                                            "samples"}));
  EXPECT_EQ(j["provider"], "ollama");
  EXPECT_EQ(j["ttft"], (nlohmann::ordered_json{{"samples", 0}, {"p50_ms", nullptr}, {"p95_ms", nullptr}}));
  EXPECT_EQ(j["total"]["p50_ms"], 80);
  EXPECT_TRUE(j["total"]["p95_ms"].is_number_unsigned());
  EXPECT_EQ(j["quality"]["opportunity_recall"]["rate"], 1.0);
  EXPECT_NE(text.find("\"rate\": 0.5"), std::string::npos) << text;

  const auto& first = j["samples"][0];
  EXPECT_EQ(first["matched_opportunity"], "budget");
  EXPECT_EQ(first["draft"]["kind"], "Ask");
  EXPECT_FALSE(first.contains("error"));
  const auto& second = j["samples"][1];
  EXPECT_TRUE(second["ttft_ms"].is_null());
  EXPECT_EQ(second["total_ms"], 120);
  EXPECT_FALSE(second["schema_valid"]);
  EXPECT_FALSE(second.contains("draft"));
  EXPECT_FALSE(second.contains("matched_opportunity"));
  EXPECT_EQ(second["error"], "Ollama returned invalid nudge JSON: expected value");
}

}  // namespace coach_eval_records_test
}  // namespace orvane::cli_app
