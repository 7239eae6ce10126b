#include "commands/coach_eval.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "commands/coach_model.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/copilot_coach/nudge_policy.hpp"
#include "orvane/copilot_coach/ollama_provider.hpp"
#include "orvane/copilot_eval/loader.hpp"
#include "orvane/copilot_eval/report.hpp"
#include "orvane/copilot_eval/scoring.hpp"

namespace orvane::cli_app {

namespace {

using copilot_eval::EvalFixture;
using copilot_eval::EvalMode;
using copilot_eval::RateMetric;
using std::chrono::milliseconds;

constexpr std::uint64_t nudge_ttl_ms = 12'000;
constexpr std::chrono::seconds model_timeout{600};
constexpr std::string_view no_battle_card = "No historical context was loaded.";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t whole_ms(std::chrono::steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Answers are placed on a fixed day so that a replay admits the same nudges on every
// run; the policy's monotonic clock follows the same logical time.
copilot_coach::PolicyTime policy_time(std::uint64_t evidence_ms) {
  const base::timefmt::DateTime epoch{2026, 1, 1, 0, 0, 0, 0, 0};
  const auto capped = std::min<std::uint64_t>(evidence_ms, std::numeric_limits<std::int64_t>::max() / 1'000'000);
  const milliseconds offset(static_cast<std::int64_t>(capped));
  return {std::chrono::steady_clock::time_point(offset),
          base::timefmt::to_utc(base::timefmt::to_time_point(epoch) + offset)};
}

copilot::CopilotRequest coaching_request(const EvalFixture& fixture, std::size_t entries, std::uint64_t session_epoch) {
  copilot::CopilotRequest request;
  request.meeting_mode = fixture.mode;
  request.goal = fixture.goal;
  for (std::size_t i = 0; i < entries; ++i) {
    const auto& entry = fixture.transcript[i];
    copilot::CopilotUtterance utterance;
    utterance.utterance_sequence = entry.utterance_sequence;
    utterance.revision = entry.utterance_sequence;
    utterance.update_kind = copilot::UpdateKind::Final;
    utterance.source = entry.source;
    utterance.text = entry.final_text;
    utterance.offset_ms = entry.offset_ms;
    utterance.duration_ms = entry.duration_ms;
    request.transcript.push_back(std::move(utterance));
  }
  const std::uint64_t revision = entries;
  if (const auto& labelled = fixture.labels.strategy) {
    const copilot::StrategyStateDraft draft{labelled->open_threads, labelled->unmet_goal_items,
                                            labelled->unresolved_objections, labelled->steer_toward};
    request.strategy_state = copilot::StrategyState::from_draft(draft, revision);
  } else {
    request.strategy_state = copilot::StrategyState::empty();
  }
  request.battle_card = std::string(no_battle_card);
  request.session_epoch = session_epoch;
  request.evidence_revision = revision;
  const std::uint64_t sequence = fixture.transcript[entries - 1].utterance_sequence;
  request.evidence_utterance_sequence = sequence;
  request.evidence_utterance_revision = sequence;
  return request;
}

// The first labelled opportunity, in label order, that the answer meets: its window
// (both ends inside), its kind when it names one, and one of its phrases.
const copilot_eval::OpportunityLabel* matching_opportunity(const EvalFixture& fixture, const copilot::NudgeDraft& draft,
                                                           std::uint64_t evidence_ms) {
  const std::string text = base::text::ascii_lower(draft.text);
  for (const auto& label : fixture.labels.opportunities) {
    if (evidence_ms < label.start_ms || evidence_ms > label.end_ms) continue;
    if (label.kind && *label.kind != draft.kind) continue;
    const bool phrase = std::ranges::any_of(label.match_any, [&](const std::string& p) {
      return text.find(base::text::ascii_lower(p)) != std::string::npos;
    });
    if (phrase) return &label;
  }
  return nullptr;
}

// The milliseconds as a plain number, or "none" without samples.
std::string optional_ms(const std::optional<std::uint64_t>& ms) {
  return ms ? fmt::format("{}", *ms) : std::string("none");
}

CliResult<> run_scripted(const std::vector<EvalFixture>& fixtures, const CoachEvalOptions& options) {
  const EvalMode mode = options.accelerated ? EvalMode::Accelerated : EvalMode::RealTime;
  auto report = copilot_eval::run_suite(fixtures, mode);
  if (!report) return std::unexpected(CliError(report.error().text()));
  if (options.json) {
    if (auto printed = out(json::write(*report).dump(2) + "\n"); !printed) return printed;
  } else {
    // The generic form puts every member, at every depth, in name order.
    const nlohmann::ordered_json summary = generic_json({
        {"fixed_seed", report->fixed_seed},
        {"mode", options.accelerated ? "accelerated" : "real_time"},
        {"suite_version", report->suite_version},
        {"summary", json::write(report->summary)},
    });
    const std::string text = copilot_eval::render_report_table(*report) + "summary_json=" + summary.dump() + "\n";
    if (auto printed = out(text); !printed) return printed;
  }
  if (!report->summary.baseline_passed) return std::unexpected(CliError("copilot eval baseline failed"));
  return {};
}

CliResult<> run_model(const std::vector<EvalFixture>& fixtures, std::string_view tag, const CoachEvalOptions& options) {
  const copilot_coach::OllamaCopilotModel model(ollama_base_url(), std::string(tag), model_timeout);
  if (auto warmed = model.prewarm(); !warmed)
    return std::unexpected(CliError(fmt::format("could not warm Ollama model {}: {}", tag, warmed.error().text())));
  const ModelEvalReport report = replay_model(fixtures, model, tag, options.accelerated,
                                              [](milliseconds wait) { std::this_thread::sleep_for(wait); });
  if (options.json) return out(model_eval_report_json(report) + "\n");
  return out(render_model_eval_table(report));
}

}  // namespace

ModelEvalReport replay_model(const std::vector<EvalFixture>& fixtures, const copilot_coach::CopilotModel& model,
                             std::string_view tag, bool accelerated, const EvalSleep& sleep) {
  ModelEvalReport report;
  report.mode = accelerated ? "accelerated" : "real_time";
  report.model = std::string(tag);
  report.fixtures = fixtures.size();
  std::uint64_t schema_valid = 0;
  std::uint64_t matched = 0;
  std::set<std::string> matched_keys;
  std::vector<std::pair<std::string, std::uint64_t>> admitted;
  std::vector<std::uint64_t> ttft_samples;
  std::vector<std::uint64_t> total_samples;
  std::uint64_t opportunities = 0;
  std::uint64_t ranges = 0;
  const copilot_coach::CancelFlag cancel{false};

  for (std::size_t f = 0; f < fixtures.size(); ++f) {
    const EvalFixture& fixture = fixtures[f];
    opportunities += fixture.labels.opportunities.size();
    ranges += fixture.labels.no_opportunity_ranges.size();
    auto policy = copilot_coach::NudgePolicy::for_mode(nudge_ttl_ms, fixture.mode);
    std::uint64_t previous_ms = 0;
    for (std::size_t e = 0; e < fixture.transcript.size(); ++e) {
      const auto& entry = fixture.transcript[e];
      const std::uint64_t evidence_ms = saturating_add(entry.offset_ms, entry.duration_ms);
      // Paced by the gaps between entry ends; a first entry ending at 0 ms sets no pace.
      if (!accelerated && previous_ms != 0 && evidence_ms > previous_ms)
        sleep(milliseconds(static_cast<std::int64_t>(
            std::min<std::uint64_t>(evidence_ms - previous_ms, std::numeric_limits<std::int64_t>::max()))));
      previous_ms = evidence_ms;

      const copilot::CopilotRequest request = coaching_request(fixture, e + 1, f + 1);
      // The sink runs on this thread only, while the call runs, so the slot needs no lock.
      std::optional<std::chrono::steady_clock::time_point> first_token;
      const auto started = std::chrono::steady_clock::now();
      auto answered = model.stream_structured(request, cancel, [&](copilot_coach::StreamUpdate update) {
        if (!first_token && std::holds_alternative<copilot_coach::TextDelta>(update))
          first_token = std::chrono::steady_clock::now();
      });
      const auto finished = std::chrono::steady_clock::now();

      ModelEvalSample sample;
      sample.fixture_id = fixture.id;
      sample.evidence_utterance_sequence = entry.utterance_sequence;
      sample.evidence_time_ms = evidence_ms;
      sample.total_ms = whole_ms(finished - started);
      if (first_token) sample.ttft_ms = whole_ms(*first_token - started);
      total_samples.push_back(sample.total_ms);
      if (sample.ttft_ms) ttft_samples.push_back(*sample.ttft_ms);

      if (!answered) {
        // A server's error body may be any bytes; the JSON report holds only UTF-8.
        sample.error = base::text::to_valid_utf8(answered.error().text());
      } else {
        ++schema_valid;
        sample.schema_valid = true;
        sample.draft = *answered;
        if (policy.accept(*answered, request, policy_time(evidence_ms))) {
          sample.visible_after_policy = true;
          ++report.visible_nudges;
          admitted.emplace_back(fixture.id, evidence_ms);
          if (const auto* label = matching_opportunity(fixture, *answered, evidence_ms)) {
            ++matched;
            matched_keys.insert(fixture.id + ":" + label->id);
            sample.matched_opportunity = label->id;
          }
        }
      }
      report.samples.push_back(std::move(sample));
    }
  }

  report.requests = report.samples.size();
  report.schema_valid = RateMetric::of(schema_valid, report.requests, 1.0);
  report.quality.useful_nudge_precision = RateMetric::of(matched, report.visible_nudges, 1.0);
  report.quality.opportunity_recall = RateMetric::of(matched_keys.size(), opportunities, 1.0);
  std::uint64_t quiet = 0;
  for (const auto& fixture : fixtures)
    for (const auto& range : fixture.labels.no_opportunity_ranges)
      quiet += std::ranges::none_of(admitted, [&](const auto& answer) {
        return answer.first == fixture.id && answer.second >= range.start_ms && answer.second <= range.end_ms;
      });
  report.quality.no_nudge_quality = RateMetric::of(quiet, ranges, 1.0);
  report.ttft = latency_stats(ttft_samples);
  report.total = latency_stats(total_samples);
  return report;
}

std::string render_model_eval_table(const ModelEvalReport& report) {
  const auto& q = report.quality;
  std::string text = fmt::format("Coach model eval | ollama/{}\n", report.model);
  text += fmt::format("schema valid: {}/{} ({:.1f}%)\n", report.schema_valid.numerator, report.requests,
                      report.schema_valid.rate * 100);
  text += fmt::format(
      "visible nudges: {} | useful precision: {:.1f}% | opportunity recall: {:.1f}% | no-nudge quality: {:.1f}%\n",
      report.visible_nudges, q.useful_nudge_precision.rate * 100, q.opportunity_recall.rate * 100,
      q.no_nudge_quality.rate * 100);
  text += fmt::format("TTFT p50/p95: {}/{} ms | total p50/p95: {}/{} ms\n", optional_ms(report.ttft.p50_ms),
                      optional_ms(report.ttft.p95_ms), optional_ms(report.total.p50_ms), optional_ms(report.total.p95_ms));
  return text;
}

CliResult<> cmd_copilot_eval(const CoachEvalOptions& options) {
  auto fixtures = options.fixtures ? copilot_eval::load_fixtures_dir(*options.fixtures)
                                   : copilot_eval::load_builtin_fixtures();
  if (!fixtures) return std::unexpected(CliError(fixtures.error().text()));
  const std::string_view tag = options.model ? base::text::trim(*options.model) : std::string_view{};
  if (!tag.empty()) return run_model(*fixtures, tag, options);
  return run_scripted(*fixtures, options);
}

}  // namespace orvane::cli_app
