#include "orvane/copilot_coach/runner.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <tuple>

#include "runner_core.hpp"

namespace orvane::copilot_coach {

namespace {

// Compared by date, then second of day, then fraction (both are held in UTC).
bool not_earlier(const base::timefmt::DateTime& now, const base::timefmt::DateTime& expiry) {
  auto key = [](const base::timefmt::DateTime& t) {
    return std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanosecond);
  };
  return key(now) >= key(expiry);
}

void raise(const std::shared_ptr<CancelFlag>& flag) {
  if (flag) flag->store(true, std::memory_order_release);
}

}  // namespace

RunnerCore::RunnerCore(std::shared_ptr<const CopilotModel> model_in, std::shared_ptr<const CopilotClock> clock_in,
                       std::shared_ptr<const GroundingSource> grounding_in, std::chrono::nanoseconds debounce_in,
                       DepthIntervals intervals_in, std::uint64_t epoch_in)
    : model(std::move(model_in)),
      clock(std::move(clock_in)),
      grounding(std::move(grounding_in)),
      debounce(debounce_in),
      intervals(intervals_in),
      epoch(epoch_in) {}

void RunnerCore::set_state(copilot::CopilotState next, std::optional<std::string> error) {
  {
    std::lock_guard lock(mutex);
    state.state = next;
    state.last_error = error;
    if (next != copilot::CopilotState::Nudge) state.nudge_expires_at.reset();
  }
  if (error) emit(runner_event::Error{*error});
  emit(runner_event::State{next});
}

LatencyRecord* RunnerCore::latency_record(std::uint64_t record_epoch, std::uint64_t revision) {
  for (auto it = state.latency.rbegin(); it != state.latency.rend(); ++it)
    if (it->session_epoch == record_epoch && it->evidence_revision == revision) return &*it;
  return nullptr;
}

std::uint64_t RunnerCore::micros_since(MonotonicInstant origin, MonotonicInstant at) const {
  if (at < origin) return 0;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(at - origin).count();
  return static_cast<std::uint64_t>(us);
}

bool RunnerCore::is_current(const copilot::CopilotRequest& request) const {
  if (request.session_epoch != state.session_epoch) return false;
  if (state.latest_evidence_revision != request.evidence_revision) return false;
  auto partial = request.grounded_partial_identity();
  if (!partial) return true;
  return partial->first > state.retracted_partial_sequence && state.pending_partial == partial;
}

CopilotRunner::CopilotRunner(std::shared_ptr<RunnerCore> core) : core_(std::move(core)) {}

CopilotRunner::~CopilotRunner() { stop(); }

std::unique_ptr<CopilotRunner> CopilotRunner::start_with_clock(std::shared_ptr<const CopilotModel> model,
                                                               NudgePolicy policy, std::chrono::nanoseconds debounce,
                                                               std::shared_ptr<const CopilotClock> clock,
                                                               std::shared_ptr<const GroundingSource> grounding,
                                                               DepthIntervals depth) {
  auto core = std::make_shared<RunnerCore>(model, std::move(clock), std::move(grounding), debounce, depth,
                                           next_session_epoch());
  core->state.provider = model->provider_id();
  core->state.model = model->model_name();
  core->state.session_epoch = core->epoch;
  core->state.policy = policy.snapshot();
  core->depth.session_epoch = core->epoch;
  try {
    core->fast_thread = std::thread(run_fast_lane, core, std::move(policy));
    core->slow_thread = std::thread(run_slow_lane, core);
  } catch (const std::system_error&) {
    spdlog::critical("failed to spawn thread");
    std::abort();
  }
  return std::make_unique<CopilotRunner>(std::move(core));
}

std::unique_ptr<CopilotRunner> CopilotRunner::start_with_debounce(std::shared_ptr<const CopilotModel> model,
                                                                  NudgePolicy policy,
                                                                  std::chrono::nanoseconds debounce) {
  return start_with_clock(std::move(model), std::move(policy), debounce, std::make_shared<SystemCopilotClock>(),
                          nullptr, DepthIntervals{});
}

std::unique_ptr<CopilotRunner> CopilotRunner::start_with_depth(std::shared_ptr<const CopilotModel> model,
                                                               NudgePolicy policy, std::chrono::nanoseconds debounce,
                                                               std::shared_ptr<const GroundingSource> grounding,
                                                               DepthIntervals depth) {
  return start_with_clock(std::move(model), std::move(policy), debounce, std::make_shared<SystemCopilotClock>(),
                          std::move(grounding), depth);
}

std::uint64_t CopilotRunner::session_epoch() const { return core_->epoch; }

SubmitOutcome CopilotRunner::submit(copilot::CopilotRequest request, std::optional<EvidenceTiming> timing) {
  RunnerCore& core = *core_;
  bool supersedes = false;
  std::optional<std::uint64_t> retracted;
  {
    std::lock_guard lock(core.mutex);
    RunnerState& s = core.state;
    if (s.stopped) return SubmitOutcome::Stopped;
    if (s.paused) return SubmitOutcome::Paused;
    if (request.session_epoch != s.session_epoch) return SubmitOutcome::StaleEpoch;

    // The fast lane gets the model first: every submission that gets this far stops a
    // running strategy refresh. Only tried, so the slow lane never holds up a caller.
    if (std::unique_lock slot(core.slow_cancel_mutex, std::try_to_lock); slot.owns_lock()) raise(core.slow_cancel);

    if (s.in_flight && s.in_flight->session_epoch == request.session_epoch) {
      if (!request.materially_newer_than(*s.in_flight)) return SubmitOutcome::NotNewer;
      if (s.cancel) {
        raise(s.cancel);
        supersedes = true;
      }
    }
    if (s.latest_evidence_revision && request.evidence_revision <= *s.latest_evidence_revision)
      return SubmitOutcome::NotNewer;

    if (request.update_kind == copilot::UpdateKind::Final) {
      if (auto pending = std::exchange(s.pending_partial, std::nullopt)) {
        s.retracted_partial_sequence = std::max(s.retracted_partial_sequence, pending->first);
        s.nudge_expires_at.reset();
        if (s.state == copilot::CopilotState::Nudge) s.state = copilot::CopilotState::Listening;
        retracted = pending->first;
      }
    } else {
      s.pending_partial = PartialIdentity{request.evidence_utterance_sequence, request.evidence_utterance_revision};
    }
    s.latest_evidence_revision = request.evidence_revision;

    if (timing && timing->submitted_at) {
      LatencyRecord record;
      record.session_epoch = timing->session_epoch;
      record.evidence_revision = request.evidence_revision;
      record.utterance_sequence = timing->utterance_sequence;
      record.utterance_revision = timing->utterance_revision;
      record.first_mark_us = core.micros_since(timing->origin_at, timing->first_mark_at);
      record.second_mark_us = core.micros_since(timing->origin_at, timing->second_mark_at);
      record.submitted_us = core.micros_since(timing->origin_at, *timing->submitted_at);
      record.origin_at = timing->origin_at;
      s.latency.push_back(record);
      while (s.latency.size() > latency_capacity) s.latency.pop_front();
    }
  }
  if (retracted) core.emit(runner_event::PartialRetracted{request.session_epoch, *retracted});

  auto sent = core.commands.try_send(
      command::Evidence{std::make_unique<copilot::CopilotRequest>(std::move(request)), retracted.has_value()});
  switch (sent) {
    case SendResult::Sent: return supersedes ? SubmitOutcome::QueuedSuperseding : SubmitOutcome::Queued;
    case SendResult::Full: return SubmitOutcome::QueueFull;
    case SendResult::Closed: return SubmitOutcome::Stopped;
  }
  return SubmitOutcome::Stopped;
}

void CopilotRunner::tick(const base::timefmt::DateTime& now) {
  std::lock_guard lock(core_->mutex);
  RunnerState& s = core_->state;
  if (s.state == copilot::CopilotState::Nudge && s.nudge_expires_at && not_earlier(now, *s.nudge_expires_at)) {
    s.state = copilot::CopilotState::Listening;
    s.nudge_expires_at.reset();
  }
}

void CopilotRunner::pause() {
  {
    std::lock_guard lock(core_->mutex);
    RunnerState& s = core_->state;
    if (s.stopped) return;
    s.paused = true;
    s.state = copilot::CopilotState::Paused;
    s.nudge_expires_at.reset();
    raise(s.cancel);
  }
  (void)core_->commands.try_send(command::PublishState{});
}

void CopilotRunner::resume() {
  {
    std::lock_guard lock(core_->mutex);
    RunnerState& s = core_->state;
    if (s.stopped) return;
    s.paused = false;
    s.state = copilot::CopilotState::Listening;
    s.last_error.reset();
  }
  (void)core_->commands.try_send(command::PublishState{});
}

void CopilotRunner::stop() {
  RunnerCore& core = *core_;
  {
    std::lock_guard lock(core.mutex);
    if (core.state.stopped) return;
    core.state.stopped = true;
    core.state.state = copilot::CopilotState::Off;
    raise(core.state.cancel);
  }
  {
    std::lock_guard slot(core.slow_cancel_mutex);
    raise(core.slow_cancel);
  }
  core.slow_stop.store(true);
  (void)core.commands.try_send(command::Stop{});
  (void)core.slow.try_send(slow_message::Stop{});
  // A lane whose queue was full when `Stop` was offered still wakes and ends: it
  // checks the stop flags, and a closed queue ends its wait.
  core.commands.close();
  core.slow.close();
  std::lock_guard threads(core.threads_mutex);
  if (core.fast_thread.joinable()) core.fast_thread.join();
  if (core.slow_thread.joinable()) core.slow_thread.join();
}

copilot::CopilotHealth CopilotRunner::health() const {
  std::lock_guard lock(core_->mutex);
  const RunnerState& s = core_->state;
  copilot::CopilotHealth h;
  h.state = s.state;
  h.provider = s.provider;
  h.model = s.model;
  h.session_epoch = s.session_epoch;
  if (s.in_flight) h.in_flight_revision = s.in_flight->evidence_revision;
  h.latest_evidence_revision = s.latest_evidence_revision;
  h.last_error = s.last_error;
  h.policy = s.policy;
  h.updated_ts = core_->clock->utc_now();
  return h;
}

std::vector<LatencyRecord> CopilotRunner::latency_records() const {
  std::lock_guard lock(core_->mutex);
  return {core_->state.latency.begin(), core_->state.latency.end()};
}

DepthSnapshot CopilotRunner::depth_snapshot() const {
  std::lock_guard lock(core_->depth_mutex);
  return core_->depth.snapshot;
}

std::optional<CopilotEvent> CopilotRunner::keep_current(CopilotEvent event) const {
  const auto* shown = std::get_if<runner_event::NudgeShown>(&event);
  if (!shown) return event;
  const copilot::Nudge& n = shown->nudge;
  std::lock_guard lock(core_->mutex);
  const RunnerState& s = core_->state;
  if (n.session_epoch != s.session_epoch) return std::nullopt;
  if (s.latest_evidence_revision && *s.latest_evidence_revision > n.evidence_revision) return std::nullopt;
  if (n.grounded_partial_utterance_sequence && n.grounded_partial_utterance_revision) {
    PartialIdentity grounded{*n.grounded_partial_utterance_sequence, *n.grounded_partial_utterance_revision};
    if (grounded.first <= s.retracted_partial_sequence || s.pending_partial != grounded) return std::nullopt;
  }
  return event;
}

std::optional<CopilotEvent> CopilotRunner::try_recv() {
  while (auto event = core_->events.try_recv())
    if (auto kept = keep_current(std::move(*event))) return kept;
  return std::nullopt;
}

std::optional<CopilotEvent> CopilotRunner::recv_timeout(std::chrono::nanoseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return try_recv();
    auto event = core_->events.recv_for(left);
    if (!event) return std::nullopt;
    if (auto kept = keep_current(std::move(*event))) return kept;
  }
}

void CopilotRunner::clear_policy() { (void)core_->commands.try_send(command::ClearPolicy{}); }

FeedbackOutcome CopilotRunner::feedback(std::string nudge_id, NudgeFeedback rating) {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->state.stopped) return FeedbackOutcome::Stopped;
  }
  switch (core_->commands.try_send(command::Feedback{std::move(nudge_id), rating})) {
    case SendResult::Sent: return FeedbackOutcome::Sent;
    case SendResult::Full: return FeedbackOutcome::QueueFull;
    case SendResult::Closed: return FeedbackOutcome::Stopped;
  }
  return FeedbackOutcome::Stopped;
}

void CopilotRunner::retract_partials(std::uint64_t session_epoch, std::uint64_t utterance_sequence) {
  {
    std::lock_guard lock(core_->mutex);
    RunnerState& s = core_->state;
    if (s.stopped || session_epoch != s.session_epoch) return;
    s.retracted_partial_sequence = std::max(s.retracted_partial_sequence, utterance_sequence);
    if (s.pending_partial && s.pending_partial->first <= utterance_sequence) s.pending_partial.reset();
    s.nudge_expires_at.reset();
    if (s.state == copilot::CopilotState::Nudge) s.state = copilot::CopilotState::Listening;
    if (s.in_flight)
      if (auto grounded = s.in_flight->grounded_partial_identity(); grounded && utterance_sequence >= grounded->first)
        raise(s.cancel);
  }
  // The depth lane reads finals only, so it holds no partial evidence to withdraw.
  (void)core_->commands.try_send(command::ClearPolicy{});
}

void CopilotRunner::supersede_partial_revision(std::uint64_t session_epoch, std::uint64_t utterance_sequence,
                                               std::uint64_t revision) {
  std::lock_guard lock(core_->mutex);
  RunnerState& s = core_->state;
  if (s.stopped || session_epoch != s.session_epoch) return;
  const PartialIdentity newer{utterance_sequence, revision};
  if (!s.pending_partial || *s.pending_partial < newer) s.pending_partial = newer;
  if (s.in_flight)
    if (auto grounded = s.in_flight->grounded_partial_identity(); grounded && *grounded < newer) raise(s.cancel);
}

}  // namespace orvane::copilot_coach
