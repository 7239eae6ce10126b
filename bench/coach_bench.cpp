// The coach evaluation beside the runner it drives: the built-in suite in accelerated
// mode (nine fixtures, the scripted model, the logical clock) against the same
// transcript updates pushed through a bare runner whose model answers at once, each
// awaited until the runner has settled. The ratio is the harness's own overhead.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "best_time.hpp"
#include "orvane/copilot_coach/runner.hpp"
#include "orvane/copilot_eval/loader.hpp"
#include "orvane/copilot_eval/replay.hpp"
#include "orvane/copilot_eval/scoring.hpp"
#include "orvane/copilot_eval/scripted.hpp"

namespace {

using namespace orvane;
using copilot::CopilotState;

class InstantModel final : public copilot_coach::CopilotModel {
 public:
  std::string provider_id() const override { return "bench"; }
  std::string model_name() const override { return "instant"; }
  std::expected<void, copilot_coach::ModelError> prewarm() const override { return {}; }
  std::expected<copilot::NudgeDraft, copilot_coach::ModelError> stream_structured(
      const copilot::CopilotRequest&, const copilot_coach::CancelFlag&,
      const copilot_coach::StreamSink&) const override {
    return copilot_eval::default_mock_draft();
  }
  copilot_coach::ProviderHealth health() const override { return {}; }
  copilot_coach::ModelLocality locality() const override { return copilot_coach::ModelLocality::LocalService; }
  std::uint64_t context_tokens() const override { return 4096; }
};

// Until the model has been called for `revision` and the runner is done with it.
void settle(const copilot_coach::CopilotRunner& runner, std::uint64_t revision) {
  for (;;) {
    const auto records = runner.latency_records();
    const bool called = std::any_of(records.begin(), records.end(), [&](const copilot_coach::LatencyRecord& r) {
      return r.evidence_revision == revision && r.model_call_us;
    });
    const auto h = runner.health();
    if (called && h.state != CopilotState::Thinking && h.in_flight_revision != revision) return;
    std::this_thread::yield();
  }
}

void bare_runner(const std::vector<copilot_eval::EvalFixture>& fixtures) {
  auto model = std::make_shared<InstantModel>();
  for (const auto& f : fixtures) {
    auto runner = copilot_coach::CopilotRunner::start_with_debounce(
        model, copilot_coach::NudgePolicy::for_mode(12'000, f.mode), std::chrono::nanoseconds::zero());
    while (runner->health().state != CopilotState::Listening) std::this_thread::yield();
    std::map<std::uint64_t, copilot::CopilotUtterance> window;
    for (const auto& u : copilot_eval::build_timeline(f)) {
      copilot::CopilotUtterance line;
      line.utterance_sequence = u.utterance_sequence;
      line.revision = u.revision;
      line.update_kind = u.update_kind;
      line.text = u.text;
      window[u.utterance_sequence] = line;
      copilot::CopilotRequest r;
      for (const auto& [seq, l] : window) r.transcript.push_back(l);
      r.goal = f.goal;
      r.meeting_mode = f.mode;
      r.session_epoch = runner->session_epoch();
      r.evidence_revision = u.sequence;
      r.evidence_utterance_sequence = u.utterance_sequence;
      r.evidence_utterance_revision = u.revision;
      r.update_kind = u.update_kind;
      copilot_coach::EvidenceTiming timing;
      timing.session_epoch = r.session_epoch;
      timing.utterance_sequence = u.utterance_sequence;
      timing.utterance_revision = u.revision;
      timing.origin_at = timing.first_mark_at = timing.second_mark_at = std::chrono::steady_clock::now();
      timing.submitted_at = timing.origin_at;
      (void)runner->submit(std::move(r), timing);
      settle(*runner, u.sequence);
      while (runner->try_recv()) {
      }
    }
    runner->stop();
  }
}

}  // namespace

int main() {
  auto fixtures = copilot_eval::load_builtin_fixtures();
  if (!fixtures) {
    std::fprintf(stderr, "%s\n", fixtures.error().text().c_str());
    return 1;
  }
  bool passed = true;
  const double eval_ms = bench::best_ms(3, [&] {
    auto report = copilot_eval::run_suite(*fixtures, copilot_eval::EvalMode::Accelerated);
    passed = passed && report && report->summary.baseline_passed;
  });
  const double bare_ms = bench::best_ms(3, [&] { bare_runner(*fixtures); });
  fmt::print("built-in suite, accelerated: {:.1f} ms (baseline {})\n", eval_ms, passed ? "PASS" : "FAIL");
  fmt::print("bare runner, same updates: {:.1f} ms\n", bare_ms);
  fmt::print(
      "coach eval built-in suite (accelerated): {:.3f} s, ratio {:.2f} to a bare runner (goal: ≤ 5 s; ratio ≤ 2)\n",
      eval_ms / 1000.0, bare_ms > 0 ? eval_ms / bare_ms : 0.0);
  return passed ? 0 : 1;
}
