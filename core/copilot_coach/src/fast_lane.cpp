// The fast lane: one coaching round per piece of evidence. Bursts coalesce into the
// newest evidence, the evidence is checked to be current before and after the one
// model call, the policy decides, and only a nudge still current is published.
#include <algorithm>
#include <chrono>
#include <utility>

#include "runner_core.hpp"

namespace orvane::copilot_coach {

namespace {

// While a window waits, a hand-moved clock is looked at this often.
constexpr auto window_slice = std::chrono::milliseconds(5);

struct Pending {
  std::unique_ptr<copilot::CopilotRequest> request;
  bool partial_superseded = false;
};

class FastLane {
 public:
  FastLane(std::shared_ptr<RunnerCore> core, NudgePolicy policy) : core_(std::move(core)), policy_(std::move(policy)) {}

  void run() {
    auto warm = core_->model->prewarm();
    bool paused = false, stopped = false;
    {
      std::lock_guard lock(core_->mutex);
      paused = core_->state.paused;
      stopped = core_->state.stopped;
    }
    if (stopped) return core_->set_state(copilot::CopilotState::Off);
    if (warm) core_->set_state(paused ? copilot::CopilotState::Paused : copilot::CopilotState::Listening);
    else core_->set_state(paused ? copilot::CopilotState::Paused : copilot::CopilotState::Degraded,
                          warm.error().text());

    while (auto next = core_->commands.recv()) {
      if (std::holds_alternative<command::Stop>(*next)) break;
      if (auto* evidence = std::get_if<command::Evidence>(&*next)) {
        if (!round(Pending{std::move(evidence->request), evidence->partial_superseded})) break;
        continue;
      }
      handle_control(*next);
    }
    core_->set_state(copilot::CopilotState::Off);
  }

 private:
  void emit_current_state() {
    copilot::CopilotState now;
    {
      std::lock_guard lock(core_->mutex);
      now = core_->state.state;
    }
    core_->emit(runner_event::State{now});
  }

  void handle_control(FastCommand& cmd) {
    if (std::holds_alternative<command::ClearPolicy>(cmd)) {
      policy_.clear();
      emit_current_state();
    } else if (std::holds_alternative<command::PublishState>(cmd)) {
      emit_current_state();
    } else if (auto* fb = std::get_if<command::Feedback>(&cmd)) {
      feedback(*fb);
    }
  }

  void feedback(const command::Feedback& fb) {
    if (!policy_.record_feedback(fb.nudge_id, fb.rating)) return;
    copilot::PolicySnapshot snapshot = policy_.snapshot();
    {
      std::lock_guard lock(core_->mutex);
      core_->state.policy = snapshot;
      if (fb.rating == NudgeFeedback::Dismissed && core_->state.state == copilot::CopilotState::Nudge) {
        core_->state.state = copilot::CopilotState::Listening;
        core_->state.nudge_expires_at.reset();
      }
    }
    core_->emit(runner_event::Policy{snapshot});
  }

  // Folds one command met while coalescing into the pending evidence; false on a stop.
  bool fold(Pending& pending, FastCommand& cmd) {
    if (std::holds_alternative<command::Stop>(cmd)) return false;
    if (auto* evidence = std::get_if<command::Evidence>(&cmd)) {
      const copilot::CopilotRequest& next = *evidence->request;
      bool older = next.session_epoch == pending.request->session_epoch &&
                   next.evidence_revision < pending.request->evidence_revision;
      if (!older) {
        pending.request = std::move(evidence->request);
        pending.partial_superseded = pending.partial_superseded || evidence->partial_superseded;
      }
      return true;
    }
    // While coalescing, a cleared policy and a state change publish nothing of their own.
    if (std::holds_alternative<command::ClearPolicy>(cmd)) policy_.clear();
    else if (auto* fb = std::get_if<command::Feedback>(&cmd)) feedback(*fb);
    return true;
  }

  // Steps 1 and 2: the window (partials, non-zero debounce) and the drain.
  bool coalesce(Pending& pending) {
    if (pending.request->update_kind == copilot::UpdateKind::Partial &&
        core_->debounce > std::chrono::nanoseconds::zero()) {
      const MonotonicInstant deadline = core_->clock->monotonic_now() + core_->debounce;
      while (true) {
        auto left = deadline - core_->clock->monotonic_now();
        if (left <= std::chrono::nanoseconds::zero()) break;
        auto cmd = core_->commands.recv_for(std::min<std::chrono::steady_clock::duration>(left, window_slice));
        if (!cmd) {
          if (core_->commands.finished()) return false;
          continue;
        }
        if (!fold(pending, *cmd)) return false;
      }
    }
    while (auto cmd = core_->commands.try_recv())
      if (!fold(pending, *cmd)) return false;
    return !core_->commands.finished();
  }

  // Copies the slow lane's strategy and card in, unless the slow lane holds its lock.
  void enrich(copilot::CopilotRequest& request) {
    std::unique_lock lock(core_->depth_mutex, std::try_to_lock);
    if (!lock.owns_lock() || core_->depth.session_epoch != request.session_epoch) return;
    request.strategy_state = core_->depth.snapshot.latest_strategy;
    if (core_->depth.battle_card) request.battle_card = core_->depth.battle_card->rendered;
  }

  void stamp(std::uint64_t epoch, std::uint64_t revision, std::optional<std::uint64_t> LatencyRecord::*field,
             bool only_when_empty) {
    // Under the shared-state lock.
    LatencyRecord* record = core_->latency_record(epoch, revision);
    if (!record || (only_when_empty && (record->*field))) return;
    record->*field = core_->micros_since(record->origin_at, core_->clock->monotonic_now());
  }

  void forward_final(const copilot::CopilotRequest& request) {
    if (request.update_kind != copilot::UpdateKind::Final) return;
    (void)core_->slow.try_send(slow_message::Evidence{std::make_unique<copilot::CopilotRequest>(request)});
  }

  // One coaching round; false when the lane must end.
  bool round(Pending pending) {
    if (!coalesce(pending)) return false;
    copilot::CopilotRequest& request = *pending.request;
    if (pending.partial_superseded) policy_.clear();
    enrich(request);

    const std::uint64_t epoch = request.session_epoch;
    const std::uint64_t revision = request.evidence_revision;
    auto cancel = make_cancel_flag();
    {
      std::lock_guard lock(core_->mutex);
      if (core_->state.stopped) return false;
      if (core_->state.paused || !core_->is_current(request)) return true;
      core_->state.in_flight = request;
      core_->state.cancel = cancel;
      core_->state.state = copilot::CopilotState::Thinking;
      core_->state.nudge_expires_at.reset();
      stamp(epoch, revision, &LatencyRecord::model_call_us, false);
    }
    core_->emit(runner_event::State{copilot::CopilotState::Thinking});

    StreamSink sink = [this, epoch, revision](StreamUpdate update) {
      {
        std::lock_guard lock(core_->mutex);
        stamp(epoch, revision, &LatencyRecord::first_output_us, true);
      }
      core_->emit(runner_event::Draft{std::move(update)});
    };
    auto answer = core_->model->stream_structured(request, *cancel, sink);

    bool stale = false, paused = false, stopped = false;
    {
      std::lock_guard lock(core_->mutex);
      core_->state.in_flight.reset();
      core_->state.cancel.reset();
    }
    {
      std::lock_guard lock(core_->mutex);
      stale = !core_->is_current(request) || cancel_requested(*cancel);
      paused = core_->state.paused;
      stopped = core_->state.stopped;
    }
    if (stopped) return false;
    if (stale || (!answer && answer.error().kind == ModelErrorKind::Cancelled)) {
      core_->emit(runner_event::Discarded{revision});
      core_->set_state(paused ? copilot::CopilotState::Paused : copilot::CopilotState::Listening);
      return true;
    }
    forward_final(request);
    if (!answer) {
      policy_.clear();
      core_->set_state(copilot::CopilotState::Degraded, answer.error().text());
      return true;
    }

    auto nudge = admit(std::move(*answer), request);
    copilot::PolicySnapshot snapshot = policy_.snapshot();
    {
      std::lock_guard lock(core_->mutex);
      core_->state.policy = snapshot;
    }
    if (!nudge) {
      core_->set_state(copilot::CopilotState::Listening);
      return true;
    }
    {
      std::lock_guard lock(core_->mutex);
      RunnerState& s = core_->state;
      bool current = s.session_epoch == epoch && s.latest_evidence_revision == revision;
      if (auto grounded = request.grounded_partial_identity())
        current = current && grounded->first > s.retracted_partial_sequence && s.pending_partial == grounded;
      if (!current) {
        policy_.clear();
        return true;
      }
      s.state = copilot::CopilotState::Nudge;
      s.last_error.reset();
      s.nudge_expires_at = nudge->expires_at();
      stamp(epoch, revision, &LatencyRecord::delivered_us, false);
    }
    core_->emit(runner_event::NudgeShown{std::move(*nudge)});
    core_->emit(runner_event::State{copilot::CopilotState::Nudge});
    return true;
  }

  std::optional<copilot::Nudge> admit(copilot::NudgeDraft draft, const copilot::CopilotRequest& request) {
    return policy_.accept(std::move(draft), request, PolicyTime{core_->clock->monotonic_now(), core_->clock->utc_now()});
  }

  std::shared_ptr<RunnerCore> core_;
  NudgePolicy policy_;
};

}  // namespace

void run_fast_lane(std::shared_ptr<RunnerCore> core, NudgePolicy policy) {
  FastLane lane(std::move(core), std::move(policy));
  lane.run();
}

}  // namespace orvane::copilot_coach
