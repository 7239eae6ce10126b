// What a runner's handle and its two lanes share: the queues, the state behind its
// one mutex, the slow lane's cancel holder and depth state. Lock order: the shared
// state may try (never wait for) the slow-lane cancel holder; nothing else nests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "orvane/copilot_coach/bounded_queue.hpp"
#include "orvane/copilot_coach/runner.hpp"

namespace orvane::copilot_coach {

inline constexpr std::size_t command_capacity = 32;
inline constexpr std::size_t slow_lane_capacity = 16;
inline constexpr std::size_t event_capacity = 256;
inline constexpr std::size_t latency_capacity = 64;
inline constexpr std::size_t depth_history = 64;

namespace command {
struct Evidence {
  std::unique_ptr<copilot::CopilotRequest> request;
  bool partial_superseded = false;
};
struct ClearPolicy {};
struct PublishState {};
struct Feedback {
  std::string nudge_id;
  NudgeFeedback rating;
};
struct Stop {};
}  // namespace command
using FastCommand = std::variant<command::Evidence, command::ClearPolicy, command::PublishState, command::Feedback,
                                 command::Stop>;

namespace slow_message {
struct Evidence {
  std::unique_ptr<copilot::CopilotRequest> request;
};
struct Stop {};
}  // namespace slow_message
using SlowMessage = std::variant<slow_message::Evidence, slow_message::Stop>;

using PartialIdentity = std::pair<std::uint64_t, std::uint64_t>;  // (utterance sequence, revision)

struct RunnerState {
  std::optional<std::uint64_t> latest_evidence_revision;
  std::optional<PartialIdentity> pending_partial;
  std::string provider;
  std::string model;
  std::deque<LatencyRecord> latency;
  std::optional<copilot::CopilotRequest> in_flight;
  std::optional<std::string> last_error;
  copilot::PolicySnapshot policy;
  std::shared_ptr<CancelFlag> cancel;
  std::uint64_t session_epoch = 0;
  std::uint64_t retracted_partial_sequence = 0;
  std::optional<base::timefmt::DateTime> nudge_expires_at;
  bool paused = false;
  bool stopped = false;
  copilot::CopilotState state = copilot::CopilotState::Arming;
};

struct DepthState {
  DepthSnapshot snapshot;
  std::optional<BattleCard> battle_card;
  std::uint64_t session_epoch = 0;
};

struct RunnerCore {
  RunnerCore(std::shared_ptr<const CopilotModel> model, std::shared_ptr<const CopilotClock> clock,
             std::shared_ptr<const GroundingSource> grounding, std::chrono::nanoseconds debounce,
             DepthIntervals intervals, std::uint64_t epoch);

  const std::shared_ptr<const CopilotModel> model;
  const std::shared_ptr<const CopilotClock> clock;
  const std::shared_ptr<const GroundingSource> grounding;
  const std::chrono::nanoseconds debounce;
  const DepthIntervals intervals;
  const std::uint64_t epoch;

  BoundedQueue<FastCommand> commands{command_capacity};
  BoundedQueue<SlowMessage> slow{slow_lane_capacity};
  BoundedQueue<CopilotEvent> events{event_capacity};

  mutable std::mutex mutex;
  RunnerState state;

  std::mutex slow_cancel_mutex;
  std::shared_ptr<CancelFlag> slow_cancel;

  mutable std::mutex depth_mutex;
  DepthState depth;

  // Set by `stop`: the slow lane ends at its next message even when `Stop` found no room.
  std::atomic<bool> slow_stop{false};

  std::mutex threads_mutex;
  std::thread fast_thread;
  std::thread slow_thread;

  // Never waits; with 256 unread events the event is lost.
  void emit(CopilotEvent event) { (void)events.try_send(std::move(event)); }
  void set_state(copilot::CopilotState next, std::optional<std::string> error = std::nullopt);
  // Under `mutex`: the newest record of (epoch, revision), if any.
  LatencyRecord* latency_record(std::uint64_t epoch, std::uint64_t revision);
  std::uint64_t micros_since(MonotonicInstant origin, MonotonicInstant at) const;
  // Under `mutex`: the three conditions of a request being the one to answer.
  bool is_current(const copilot::CopilotRequest& request) const;
};

void run_fast_lane(std::shared_ptr<RunnerCore> core, NudgePolicy policy);
void run_slow_lane(std::shared_ptr<RunnerCore> core);

}  // namespace orvane::copilot_coach
