// The report as `coach eval` prints it. Fixture ids are cut and padded by code
// points by hand: fmt pads by display width, which would misalign wide characters
// differently on every terminal.
#include <fmt/format.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/copilot/records.hpp"
#include "orvane/copilot_eval/report.hpp"

namespace orvane::copilot_eval {

namespace {

constexpr std::size_t id_width = 31;
constexpr std::size_t heading_width = 32;

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The first `width` code points, padded with spaces to `width`.
std::string cell(std::string_view text, std::size_t width) {
  std::string out(copilot::first_chars(text, width));
  out.append(width - std::min(width, code_points(out)), ' ');
  return out;
}

double pct(const RateMetric& m) { return m.rate * 100.0; }

std::string audio_to_nudge(const LatencyMap& latency) {
  const auto it = latency.find("audio_to_nudge");
  if (it == latency.end() || !it->second.p95_ms) return "n/a";
  return fmt::format("{:.1f} ms", *it->second.p95_ms);
}

void two_lane_row(std::string& out, std::string label, const IntelligenceMetrics& m) {
  out +=
      fmt::format("{} {:>7.1f}% {:>7.1f}% {:>5.1f}% {:>8.1f}% {:>5.1f}% {:>7.1f}%\n", label,
                  pct(m.strategy_state_correctness), pct(m.strategy_trigger_recall), pct(m.topic_shift_recall),
                  pct(m.topic_shift_grounding_rate), pct(m.mode_policy_accuracy), pct(m.feedback_adaptation_accuracy));
}

void quality_row(std::string& out, std::string label, std::uint64_t nudges, const QualityMetrics& q,
                 const LatencyMap& latency) {
  out += fmt::format("{} {:>6} {:>8.1f}% {:>5.1f}% {:>9.1f}% {:>8.1f}% {:>8.1f}% {:>16}\n", label, nudges,
                     pct(q.useful_nudge_precision), pct(q.stale_nudge_rate), pct(q.contradiction_after_revision_rate),
                     pct(q.duplicate_nagging_rate), pct(q.no_nudge_quality), audio_to_nudge(latency));
}

}  // namespace

std::string render_report_table(const EvalReport& report) {
  std::string out = fmt::format("Copilot eval v{} | {} | seed {} | {}\n", report.suite_version,
                                eval_mode_name(report.mode), report.fixed_seed, report.provider);
  out += cell("two-lane", heading_width) + "strategy triggers topic grounding mode feedback\n";
  for (const FixtureReport& f : report.fixtures) two_lane_row(out, cell(f.fixture_id, id_width), f.intelligence);
  // The summary labels fill the id column and its separating space.
  two_lane_row(out, cell("two-lane summary", heading_width - 1), report.summary.intelligence);
  out += cell("fixture", heading_width) + "nudges precision stale contradict duplicate no-nudge audio->nudge p95\n";
  for (const FixtureReport& f : report.fixtures)
    quality_row(out, cell(f.fixture_id, id_width), f.nudges.size(), f.quality, f.latency);
  quality_row(out, cell("summary", heading_width - 1), report.summary.nudges, report.summary.quality,
              report.summary.latency);
  out += report.summary.baseline_passed ? "baseline: PASS\n" : "baseline: FAIL\n";
  for (const std::string& failure : report.summary.baseline_failures) out += fmt::format("  - {}\n", failure);
  return out;
}

}  // namespace orvane::copilot_eval
