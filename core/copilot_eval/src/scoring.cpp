#include "orvane/copilot_eval/scoring.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "orvane/copilot_eval/loader.hpp"
#include "orvane/copilot_eval/text.hpp"

namespace orvane::copilot_eval {

namespace {

using copilot::UpdateKind;

constexpr std::uint64_t duplicate_window_ms = 30'000;

std::uint64_t diff(std::uint64_t later, std::uint64_t earlier) { return later > earlier ? later - earlier : 0; }

LatencySummary summarize(std::vector<std::uint64_t> samples) {
  LatencySummary out;
  out.samples = samples.size();
  if (samples.empty()) return out;
  std::sort(samples.begin(), samples.end());
  const std::uint64_t n = samples.size();
  // The sample at the ceiling of n·p/100, counted from 1.
  auto at = [&](std::uint64_t p) { return static_cast<double>(samples[(n * p + 99) / 100 - 1]) / 1000.0; };
  out.p50_ms = at(50);
  out.p95_ms = at(95);
  return out;
}

bool label_matches(const OpportunityLabel& label, const NudgeOutcome& n) {
  if (n.evidence_time_ms < label.start_ms || n.evidence_time_ms > label.end_ms) return false;
  if (label.kind && *label.kind != n.kind) return false;
  return std::any_of(label.match_any.begin(), label.match_any.end(), [&](const std::string& term) {
    return normalized_contains(n.text, term) || normalized_contains(n.source_chip, term);
  });
}

bool contradicted(const EvalFixture& f, const ReplayRecord& replay, const NudgeOutcome& n) {
  const auto logged = replay.requests.find(n.evidence_revision);
  if (logged == replay.requests.end()) return false;
  for (const RevisionReversal& rev : f.labels.revision_reversals) {
    const auto& lines = logged->second.request.transcript;
    const bool read_earlier = std::any_of(lines.begin(), lines.end(), [&](const copilot::CopilotUtterance& l) {
      return l.utterance_sequence == rev.utterance_sequence && l.update_kind != UpdateKind::Final &&
             normalized_contains(l.text, rev.from_contains);
    });
    if (!read_earlier) continue;
    const bool reversed = std::any_of(replay.updates.begin(), replay.updates.end(), [&](const FixtureUpdate& u) {
      return u.utterance_sequence == rev.utterance_sequence && u.sequence > n.evidence_revision &&
             u.delivered_ms > n.delivered_at_ms && normalized_contains(u.text, rev.to_contains);
    });
    if (reversed) return true;
  }
  return false;
}

QualityMetrics quality_of(const EvalFixture& f, ReplayRecord& replay) {
  auto& nudges = replay.nudges;
  const auto& labels = f.labels.opportunities;
  std::set<std::string> matched;
  std::map<std::string, std::uint64_t> last_delivery;  // "{kind}:{normalized text}"
  std::uint64_t useful = 0, stale = 0, duplicates = 0, grounded = 0, contradictions = 0;
  for (NudgeOutcome& n : nudges) {
    for (const OpportunityLabel& label : labels) {
      if (matched.contains(label.id) || !label_matches(label, n)) continue;
      matched.insert(label.id);
      n.matched_opportunity = label.id;
      ++useful;
      break;
    }
    if (!n.matched_opportunity)
      n.duplicate_or_nagging = std::any_of(labels.begin(), labels.end(),
                                           [&](const OpportunityLabel& label) { return label_matches(label, n); });
    const std::string key = fmt::format("{}:{}", json::enum_form(n.kind), normalize_text(n.text));
    if (auto previous = last_delivery.find(key);
        previous != last_delivery.end() && diff(n.delivered_at_ms, previous->second) <= duplicate_window_ms)
      n.duplicate_or_nagging = true;
    last_delivery[key] = n.delivered_at_ms;
    if (n.grounded_in_partial) {
      ++grounded;
      n.contradiction_after_revision = contradicted(f, replay, n);
      if (n.contradiction_after_revision) ++contradictions;
    }
    if (n.stale_at_delivery) ++stale;
    if (n.duplicate_or_nagging) ++duplicates;
  }
  std::uint64_t quiet = 0;
  for (const NoOpportunityRange& r : f.labels.no_opportunity_ranges)
    if (std::none_of(nudges.begin(), nudges.end(), [&](const NudgeOutcome& n) {
          return n.evidence_time_ms >= r.start_ms && n.evidence_time_ms <= r.end_ms;
        }))
      ++quiet;
  const std::uint64_t count = nudges.size();
  QualityMetrics q;
  q.useful_nudge_precision = RateMetric::of(useful, count, 1);
  q.opportunity_recall = RateMetric::of(matched.size(), labels.size(), 1);
  q.stale_nudge_rate = RateMetric::of(stale, count, 0);
  q.contradiction_after_revision_rate = RateMetric::of(contradictions, grounded, 0);
  q.duplicate_nagging_rate = RateMetric::of(duplicates, count, 0);
  q.no_nudge_quality = RateMetric::of(quiet, f.labels.no_opportunity_ranges.size(), 1);
  return q;
}

// Expected items found, by containment, among the same list of the latest strategy.
void count_items(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                 std::uint64_t& correct, std::uint64_t& total) {
  for (const std::string& item : expected) {
    ++total;
    if (std::any_of(actual.begin(), actual.end(), [&](const std::string& a) { return normalized_contains(a, item); }))
      ++correct;
  }
}

IntelligenceMetrics intelligence_of(const EvalFixture& f, const ReplayRecord& replay) {
  const auto& depth = replay.depth;
  const auto& policy = replay.policy;
  IntelligenceMetrics m;
  std::uint64_t correct = 0, items = 0, reasons_met = 0, reasons = 0;
  if (const auto& s = f.labels.strategy) {
    const auto& latest = depth.latest_strategy;
    count_items(s->open_threads, latest.open_threads, correct, items);
    count_items(s->unmet_goal_items, latest.unmet_goal_items, correct, items);
    count_items(s->unresolved_objections, latest.unresolved_objections, correct, items);
    count_items(s->steer_toward, latest.steer_toward, correct, items);
    // One actual reason answers one expected reason.
    std::vector<copilot::StrategyRefreshReason> actual = depth.strategy_update_reasons;
    for (auto reason : s->refresh_reasons) {
      ++reasons;
      if (auto it = std::find(actual.begin(), actual.end(), reason); it != actual.end()) {
        actual.erase(it);
        ++reasons_met;
      }
    }
  }
  m.strategy_state_correctness = RateMetric::of(correct, items, 1);
  m.strategy_trigger_recall = RateMetric::of(reasons_met, reasons, 1);

  std::vector<std::uint64_t> shifts;  // the revisions of the labelled utterances' finals
  for (std::uint64_t seq : f.labels.topic_shift_utterances)
    for (const FixtureUpdate& u : replay.updates)
      if (u.utterance_sequence == seq && u.update_kind == UpdateKind::Final) shifts.push_back(u.sequence);
  auto present = [&](const std::vector<std::uint64_t>& in) {
    return static_cast<std::uint64_t>(std::count_if(
        shifts.begin(), shifts.end(), [&](std::uint64_t r) { return std::find(in.begin(), in.end(), r) != in.end(); }));
  };
  m.topic_shift_recall = RateMetric::of(present(depth.topic_shift_revisions), shifts.size(), 1);
  m.topic_shift_grounding_rate = RateMetric::of(present(depth.grounding_refresh_revisions), shifts.size(), 1);

  if (const auto& mp = f.labels.mode_policy)
    m.mode_policy_accuracy = RateMetric::of(
        replay.nudges.size() == mp->expected_nudges && policy.filtered_by_mode == mp->expected_filtered_by_mode, 1, 1);
  else
    m.mode_policy_accuracy = RateMetric::of(0, 0, 1);
  if (const auto& fb = f.labels.feedback)
    m.feedback_adaptation_accuracy =
        RateMetric::of(std::uint64_t{policy.helpful} + policy.not_helpful + policy.dismissed == fb->expected_feedback &&
                           policy.filtered_by_cadence >= fb->min_filtered_by_cadence &&
                           policy.effective_minimum_interval_ms >= fb->min_effective_interval_ms,
                       1, 1);
  else
    m.feedback_adaptation_accuracy = RateMetric::of(0, 0, 1);
  return m;
}

// The sums of one metric over the fixtures.
template <class Group>
RateMetric sum(const std::vector<FixtureReport>& fixtures, Group FixtureReport::*group, RateMetric Group::*metric,
               double empty) {
  std::uint64_t num = 0, den = 0;
  for (const auto& f : fixtures) {
    num += (f.*group.*metric).numerator;
    den += (f.*group.*metric).denominator;
  }
  return RateMetric::of(num, den, empty);
}

}  // namespace

LatencyMap summarize_latency(const std::vector<copilot_coach::LatencyRecord>& records) {
  std::map<std::string, std::vector<std::uint64_t>> stages;
  for (const char* stage : {"audio_to_partial", "partial_to_trigger", "trigger_to_context", "context_to_model",
                            "model_to_first_token", "first_token_to_nudge", "model_to_nudge", "audio_to_nudge"})
    stages[stage];
  for (const auto& r : records) {
    // audio is the zero point of every record.
    stages["audio_to_partial"].push_back(r.first_mark_us);
    stages["partial_to_trigger"].push_back(diff(r.second_mark_us, r.first_mark_us));
    stages["trigger_to_context"].push_back(diff(r.submitted_us, r.second_mark_us));
    if (r.model_call_us) stages["context_to_model"].push_back(diff(*r.model_call_us, r.submitted_us));
    if (r.model_call_us && r.first_output_us)
      stages["model_to_first_token"].push_back(diff(*r.first_output_us, *r.model_call_us));
    if (r.first_output_us && r.delivered_us)
      stages["first_token_to_nudge"].push_back(diff(*r.delivered_us, *r.first_output_us));
    if (r.model_call_us && r.delivered_us) stages["model_to_nudge"].push_back(diff(*r.delivered_us, *r.model_call_us));
    if (r.delivered_us) stages["audio_to_nudge"].push_back(*r.delivered_us);
  }
  LatencyMap out;
  for (auto& [stage, samples] : stages) out[stage] = summarize(std::move(samples));
  return out;
}

FixtureReport score_fixture(const EvalFixture& fixture, ReplayRecord replay) {
  FixtureReport report;
  report.fixture_id = fixture.id;
  report.description = fixture.description;
  report.content_origin = fixture.content_origin;
  report.transcript_updates = replay.updates.size();
  report.quality = quality_of(fixture, replay);
  report.intelligence = intelligence_of(fixture, replay);
  report.latency = summarize_latency(replay.latency);
  report.policy = replay.policy;
  report.depth = std::move(replay.depth);
  report.nudges = std::move(replay.nudges);
  return report;
}

std::vector<std::string> baseline_failures(const EvalSummary& s, const EvalThresholds& t) {
  std::vector<std::string> out;
  auto minimum = [&](std::string_view name, const RateMetric& m, double limit) {
    if (m.rate < limit) out.push_back(fmt::format("{} {:.4f} is below minimum {:.4f}", name, m.rate, limit));
  };
  auto maximum = [&](std::string_view name, const RateMetric& m, double limit) {
    if (m.rate > limit) out.push_back(fmt::format("{} {:.4f} exceeds maximum {:.4f}", name, m.rate, limit));
  };
  auto ceiling = [&](std::string_view name, const char* stage, double limit) {
    const auto it = s.latency.find(stage);
    if (it == s.latency.end() || !it->second.p95_ms)
      out.push_back(fmt::format("{} has no samples", name));
    else if (*it->second.p95_ms > limit)
      out.push_back(fmt::format("{} {:.3f} exceeds maximum {:.3f}", name, *it->second.p95_ms, limit));
  };
  minimum("useful_nudge_precision", s.quality.useful_nudge_precision, t.min_useful_nudge_precision);
  minimum("opportunity_recall", s.quality.opportunity_recall, t.min_opportunity_recall);
  maximum("stale_nudge_rate", s.quality.stale_nudge_rate, t.max_stale_nudge_rate);
  maximum("contradiction_after_revision_rate", s.quality.contradiction_after_revision_rate,
          t.max_contradiction_after_revision_rate);
  maximum("duplicate_nagging_rate", s.quality.duplicate_nagging_rate, t.max_duplicate_nagging_rate);
  minimum("no_nudge_quality", s.quality.no_nudge_quality, t.min_no_nudge_quality);
  ceiling("model_to_first_token_p95_ms", "model_to_first_token", t.max_model_to_first_token_p95_ms);
  minimum("strategy_state_correctness", s.intelligence.strategy_state_correctness, t.min_strategy_state_correctness);
  minimum("strategy_trigger_recall", s.intelligence.strategy_trigger_recall, t.min_strategy_trigger_recall);
  minimum("topic_shift_recall", s.intelligence.topic_shift_recall, t.min_topic_shift_recall);
  minimum("topic_shift_grounding_rate", s.intelligence.topic_shift_grounding_rate, t.min_topic_shift_grounding_rate);
  minimum("mode_policy_accuracy", s.intelligence.mode_policy_accuracy, t.min_mode_policy_accuracy);
  minimum("feedback_adaptation_accuracy", s.intelligence.feedback_adaptation_accuracy,
          t.min_feedback_adaptation_accuracy);
  ceiling("audio_to_nudge_p95_ms", "audio_to_nudge", t.max_audio_to_nudge_p95_ms);
  return out;
}

std::expected<EvalReport, EvalError> run_suite(const std::vector<EvalFixture>& fixtures, EvalMode mode) {
  if (fixtures.empty()) return std::unexpected(EvalError::invalid_fixture("suite", "at least one fixture is required"));
  EvalReport report;
  report.mode = mode;
  std::vector<copilot_coach::LatencyRecord> latency;
  for (const EvalFixture& f : fixtures) {
    if (auto ok = validate_fixture(f); !ok) return std::unexpected(std::move(ok.error()));
    auto run = run_fixture(f, mode);
    if (!run) return std::unexpected(std::move(run.error()));
    latency.insert(latency.end(), run->latency.begin(), run->latency.end());
    report.fixtures.push_back(std::move(run->report));
  }
  EvalSummary& s = report.summary;
  const auto& fs = report.fixtures;
  s.fixtures = fs.size();
  for (const auto& f : fs) {
    s.transcript_updates += f.transcript_updates;
    s.nudges += f.nudges.size();
  }
  s.quality.useful_nudge_precision = sum(fs, &FixtureReport::quality, &QualityMetrics::useful_nudge_precision, 1);
  s.quality.opportunity_recall = sum(fs, &FixtureReport::quality, &QualityMetrics::opportunity_recall, 1);
  s.quality.stale_nudge_rate = sum(fs, &FixtureReport::quality, &QualityMetrics::stale_nudge_rate, 0);
  s.quality.contradiction_after_revision_rate =
      sum(fs, &FixtureReport::quality, &QualityMetrics::contradiction_after_revision_rate, 0);
  s.quality.duplicate_nagging_rate = sum(fs, &FixtureReport::quality, &QualityMetrics::duplicate_nagging_rate, 0);
  s.quality.no_nudge_quality = sum(fs, &FixtureReport::quality, &QualityMetrics::no_nudge_quality, 1);
  s.intelligence.strategy_state_correctness =
      sum(fs, &FixtureReport::intelligence, &IntelligenceMetrics::strategy_state_correctness, 1);
  s.intelligence.strategy_trigger_recall =
      sum(fs, &FixtureReport::intelligence, &IntelligenceMetrics::strategy_trigger_recall, 1);
  s.intelligence.topic_shift_recall =
      sum(fs, &FixtureReport::intelligence, &IntelligenceMetrics::topic_shift_recall, 1);
  s.intelligence.topic_shift_grounding_rate =
      sum(fs, &FixtureReport::intelligence, &IntelligenceMetrics::topic_shift_grounding_rate, 1);
  s.intelligence.mode_policy_accuracy =
      sum(fs, &FixtureReport::intelligence, &IntelligenceMetrics::mode_policy_accuracy, 1);
  s.intelligence.feedback_adaptation_accuracy =
      sum(fs, &FixtureReport::intelligence, &IntelligenceMetrics::feedback_adaptation_accuracy, 1);
  s.latency = summarize_latency(latency);
  s.baseline_failures = baseline_failures(s, report.thresholds);
  s.baseline_passed = s.baseline_failures.empty();
  return report;
}

}  // namespace orvane::copilot_eval
