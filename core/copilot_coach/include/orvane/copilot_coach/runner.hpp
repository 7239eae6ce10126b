// One live-coaching session: the handle the caller submits transcript evidence to and
// polls for events and health, and the two threads behind it. The fast lane turns the
// newest evidence into at most one model call and one nudge; the slow lane watches
// finals for topic shifts and decisions and keeps the strategy and the battle card
// current. The caller's operations never wait on a model: they take the shared state
// for a few field updates and offer to queues without waiting. The runner touches no
// files, sockets or windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/copilot/records.hpp"
#include "orvane/copilot/status.hpp"
#include "orvane/copilot_coach/battle_card.hpp"
#include "orvane/copilot_coach/clock.hpp"
#include "orvane/copilot_coach/model.hpp"
#include "orvane/copilot_coach/nudge_policy.hpp"

namespace orvane::copilot_coach {

enum class SubmitOutcome : std::uint8_t { Queued, QueuedSuperseding, NotNewer, Paused, Stopped, StaleEpoch, QueueFull };

// What became of a rating: handed to the engine, dropped because the runner has
// stopped (or its engine ended), or dropped because the engine's queue was full.
enum class FeedbackOutcome : std::uint8_t { Sent, Stopped, QueueFull };

// Where one piece of evidence came from in the transcript pipeline. Without
// `submitted_at` no latency record is kept.
struct EvidenceTiming {
  std::uint64_t session_epoch = 0;
  std::uint64_t utterance_sequence = 0;
  std::uint64_t utterance_revision = 0;
  MonotonicInstant origin_at{};
  MonotonicInstant first_mark_at{};
  MonotonicInstant second_mark_at{};
  std::optional<MonotonicInstant> submitted_at;
};

// Microseconds from `origin_at`; an instant before it counts 0.
struct LatencyRecord {
  std::uint64_t session_epoch = 0;
  std::uint64_t evidence_revision = 0;
  std::uint64_t utterance_sequence = 0;
  std::uint64_t utterance_revision = 0;
  std::uint64_t first_mark_us = 0;
  std::uint64_t second_mark_us = 0;
  std::uint64_t submitted_us = 0;
  MonotonicInstant origin_at{};
  std::optional<std::uint64_t> model_call_us;
  std::optional<std::uint64_t> first_output_us;
  std::optional<std::uint64_t> delivered_us;
  bool operator==(const LatencyRecord&) const = default;
};

// What `try_recv` yields.
namespace runner_event {
struct State { copilot::CopilotState state = copilot::CopilotState::Off; };
struct Draft { StreamUpdate update; };
struct NudgeShown { copilot::Nudge nudge; };
struct Discarded { std::uint64_t evidence_revision = 0; };
struct PartialRetracted { std::uint64_t session_epoch = 0; std::uint64_t utterance_sequence = 0; };
struct Error { std::string text; };
struct TopicShift { std::uint64_t evidence_revision = 0; };
struct GroundingRefreshed { std::uint64_t evidence_revision = 0; };
struct StrategyRefreshed {
  std::uint64_t evidence_revision = 0;
  copilot::StrategyRefreshReason reason = copilot::StrategyRefreshReason::Initial;
};
struct Policy { copilot::PolicySnapshot snapshot; };
struct SlowLaneError { std::string text; };
}  // namespace runner_event

using CopilotEvent =
    std::variant<runner_event::State, runner_event::Draft, runner_event::NudgeShown, runner_event::Discarded,
                 runner_event::PartialRetracted, runner_event::Error, runner_event::TopicShift,
                 runner_event::GroundingRefreshed, runner_event::StrategyRefreshed, runner_event::Policy,
                 runner_event::SlowLaneError>;

// The slow lane's intervals: the strategy (depth) refresh and the battle-card refresh.
struct DepthIntervals {
  std::chrono::nanoseconds depth = std::chrono::seconds(60);
  std::chrono::nanoseconds grounding = std::chrono::seconds(15);
};

// The slow lane's results as the command-line program reads them; lists keep their
// newest 64 entries, counters stop at their largest value.
struct DepthSnapshot {
  copilot::StrategyState latest_strategy = copilot::StrategyState::empty();
  std::uint32_t strategy_updates = 0;
  std::uint32_t grounding_refreshes = 0;
  std::uint32_t topic_shifts = 0;
  std::uint32_t decisive_finals = 0;
  std::optional<std::uint64_t> latest_processed_revision;
  std::optional<copilot::StrategyRefreshReason> last_strategy_reason;
  std::vector<copilot::StrategyRefreshReason> strategy_update_reasons;
  std::vector<std::uint64_t> strategy_update_revisions;
  std::vector<std::uint64_t> grounding_refresh_revisions;
  std::vector<std::uint64_t> topic_shift_revisions;
  std::optional<std::string> last_grounding_error;
  std::optional<std::string> last_strategy_error;
};

struct RunnerCore;

class CopilotRunner {
 public:
  // `debounce` zero turns the partials' coalescing window off.
  static std::unique_ptr<CopilotRunner> start_with_clock(std::shared_ptr<const CopilotModel> model, NudgePolicy policy,
                                                         std::chrono::nanoseconds debounce,
                                                         std::shared_ptr<const CopilotClock> clock,
                                                         std::shared_ptr<const GroundingSource> grounding,
                                                         DepthIntervals depth);
  static std::unique_ptr<CopilotRunner> start_with_debounce(std::shared_ptr<const CopilotModel> model,
                                                            NudgePolicy policy, std::chrono::nanoseconds debounce);
  static std::unique_ptr<CopilotRunner> start_with_depth(std::shared_ptr<const CopilotModel> model, NudgePolicy policy,
                                                         std::chrono::nanoseconds debounce,
                                                         std::shared_ptr<const GroundingSource> grounding,
                                                         DepthIntervals depth);

  CopilotRunner(const CopilotRunner&) = delete;
  CopilotRunner& operator=(const CopilotRunner&) = delete;
  // Stops the runner.
  ~CopilotRunner();

  std::uint64_t session_epoch() const;
  SubmitOutcome submit(copilot::CopilotRequest request, std::optional<EvidenceTiming> timing = std::nullopt);
  // Ends a shown nudge once `now` (UTC) reaches its expiry; no event.
  void tick(const base::timefmt::DateTime& now);
  void pause();
  void resume();
  // Returns after both lanes have ended; never waits on a full queue.
  void stop();
  copilot::CopilotHealth health() const;
  std::vector<LatencyRecord> latency_records() const;
  DepthSnapshot depth_snapshot() const;
  // Never waits. Nudges that newer evidence or a retraction made stale are skipped.
  std::optional<CopilotEvent> try_recv();
  std::optional<CopilotEvent> recv_timeout(std::chrono::nanoseconds limit);
  // The policy drops its current nudge (the command line's partial retraction).
  void clear_policy();
  // Never waits for room in the engine's queue.
  FeedbackOutcome feedback(std::string nudge_id, NudgeFeedback rating);
  // An utterance of this epoch became final through `utterance_sequence`: its partial
  // evidence is withdrawn, a nudge on show ends, and a call grounded on it is cancelled.
  void retract_partials(std::uint64_t session_epoch, std::uint64_t utterance_sequence);
  // A newer revision of a partial arrived: a call grounded on an older one is cancelled.
  void supersede_partial_revision(std::uint64_t session_epoch, std::uint64_t utterance_sequence,
                                  std::uint64_t revision);

  explicit CopilotRunner(std::shared_ptr<RunnerCore> core);

 private:
  std::optional<CopilotEvent> keep_current(CopilotEvent event) const;

  std::shared_ptr<RunnerCore> core_;
};

}  // namespace orvane::copilot_coach
