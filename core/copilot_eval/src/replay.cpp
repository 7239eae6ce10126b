#include "orvane/copilot_eval/replay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "orvane/base/text/utf8.hpp"
#include "orvane/copilot_eval/scoring.hpp"
#include "orvane/copilot_eval/scripted.hpp"

namespace orvane::copilot_eval {

namespace {

using copilot::CopilotState;
using copilot::UpdateKind;
using Deadline = std::chrono::steady_clock::time_point;

constexpr std::uint64_t nudge_ttl_ms = 12'000;
constexpr copilot_coach::DepthIntervals replay_intervals{std::chrono::seconds(30), std::chrono::seconds(10)};
constexpr std::string_view no_history = "No historical context was loaded.";
constexpr std::string_view no_strategy = "No slow-lane strategy has been established yet.";

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }
std::uint64_t ms_to_us(std::uint64_t ms) { return ms > UINT64_MAX / 1000 ? UINT64_MAX : ms * 1000; }

std::uint64_t xorshift(std::uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

FixtureUpdate make_update(const FixtureUtterance& u, std::string text, std::uint64_t revision, UpdateKind kind,
                          std::uint64_t audio_ms) {
  FixtureUpdate up;
  up.source = u.source;
  up.text = std::move(text);
  up.utterance_sequence = u.utterance_sequence;
  up.revision = revision;
  up.update_kind = kind;
  up.offset_ms = u.offset_ms;
  up.elapsed_ms = kind == UpdateKind::Final ? u.duration_ms : (audio_ms > u.offset_ms ? audio_ms - u.offset_ms : 0);
  up.audio_ms = audio_ms;
  up.partial_ms = add_sat(audio_ms, 8);
  up.delivered_ms = add_sat(audio_ms, 15);
  return up;
}

copilot::CopilotUtterance line_of(const FixtureUpdate& u) {
  copilot::CopilotUtterance line;
  line.utterance_sequence = u.utterance_sequence;
  line.revision = u.revision;
  line.update_kind = u.update_kind;
  line.source = u.source;
  line.text = u.text;
  line.offset_ms = u.offset_ms;
  line.duration_ms = u.elapsed_ms;
  return line;
}

// The model call the replay expects to reach next.
struct PendingCall {
  std::uint64_t revision = 0;
  std::optional<std::uint64_t> first_token_us;
  std::uint64_t completion_us = 0;
  bool first_token_seen = false;

  bool awaiting_first_token() const { return first_token_us && !first_token_seen; }
  std::uint64_t next_deadline() const { return awaiting_first_token() ? *first_token_us : completion_us; }
};

std::uint64_t signal_revision(const MockSignal& s) {
  return std::visit([](const auto& v) { return v.evidence_revision; }, s);
}

class Replay {
 public:
  Replay(const EvalFixture& fixture, EvalMode mode, const ReplayOptions& options)
      : fixture_(fixture),
        options_(options),
        clock_(std::make_shared<LogicalClock>(mode)),
        signals_(std::make_shared<SignalChannel>()) {
    record_.updates = build_timeline(fixture);
  }

  ~Replay() {
    signals_->close();
    if (runner_) runner_->stop();
  }

  std::expected<ReplayRecord, EvalError> run() {
    if (auto ok = start(); !ok) return std::unexpected(std::move(ok.error()));
    std::size_t next = 0;
    const auto& updates = record_.updates;
    while (next < updates.size() || pending_) {
      std::expected<void, EvalError> step;
      // An update due at the very moment of a model deadline goes first.
      if (next < updates.size() && (!pending_ || ms_to_us(updates[next].delivered_ms) <= pending_->next_deadline()))
        step = process_update(updates[next++]);
      else if (pending_->awaiting_first_token())
        step = reach_first_token();
      else
        step = reach_completion();
      if (!step) return std::unexpected(std::move(step.error()));
    }
    if (auto ok = finish(); !ok) return std::unexpected(std::move(ok.error()));
    return std::move(record_);
  }

 private:
  Deadline deadline() const { return std::chrono::steady_clock::now() + options_.wait; }
  static bool passed(Deadline d) { return std::chrono::steady_clock::now() >= d; }
  // Between polls of the runner's state: enough to let its threads run.
  static void pause_briefly() { std::this_thread::yield(); }

  void tick() { runner_->tick(clock_->utc_now()); }

  std::expected<void, EvalError> start() {
    auto scripted =
        std::make_shared<ScriptedCopilotModel>(fixture_.mock_script, fixture_.strategy_script, clock_, signals_);
    std::shared_ptr<const copilot_coach::CopilotModel> model = scripted;
    if (options_.wrap_model) model = options_.wrap_model(scripted, signals_);
    runner_ = copilot_coach::CopilotRunner::start_with_clock(
        std::move(model), copilot_coach::NudgePolicy::for_mode(nudge_ttl_ms, fixture_.mode),
        std::chrono::nanoseconds::zero(), clock_, std::make_shared<ScriptedGrounding>(), replay_intervals);
    const Deadline until = deadline();
    for (;;) {
      const auto health = runner_->health();
      if (health.state == CopilotState::Listening) break;
      if (health.state == CopilotState::Degraded)
        return std::unexpected(EvalError::runner_degraded(health.last_error.value_or("mock prewarm failed")));
      if (passed(until)) return std::unexpected(EvalError::runner_stalled("mock provider prewarm"));
      pause_briefly();
    }
    epoch_ = runner_->session_epoch();
    return {};
  }

  std::expected<void, EvalError> degraded_check(std::string_view fallback) {
    const auto health = runner_->health();
    if (health.state == CopilotState::Degraded)
      return std::unexpected(EvalError::runner_degraded(health.last_error.value_or(std::string(fallback))));
    return {};
  }

  std::expected<void, EvalError> process_update(const FixtureUpdate& update) {
    clock_->advance_to(ms_to_us(update.delivered_ms));
    tick();
    if (update.update_kind == UpdateKind::Final)
      runner_->retract_partials(epoch_, update.utterance_sequence);
    else
      runner_->supersede_partial_revision(epoch_, update.utterance_sequence, update.revision);
    window_[update.utterance_sequence] = line_of(update);

    copilot::CopilotRequest request;
    for (const auto& [seq, line] : window_) request.transcript.push_back(line);
    request.battle_card = std::string(no_history);
    request.strategy_state = copilot::StrategyState::empty();
    request.strategy_state.rendered = std::string(no_strategy);
    request.goal = fixture_.goal;
    request.meeting_mode = fixture_.mode;
    request.session_epoch = epoch_;
    request.evidence_revision = update.sequence;
    request.evidence_utterance_sequence = update.utterance_sequence;
    request.evidence_utterance_revision = update.revision;
    request.update_kind = update.update_kind;
    record_.requests[update.sequence] = {request, update.audio_ms};
    newest_submitted_ = update.sequence;

    copilot_coach::EvidenceTiming timing;
    timing.session_epoch = epoch_;
    timing.utterance_sequence = update.utterance_sequence;
    timing.utterance_revision = update.revision;
    timing.origin_at = clock_->instant_at(ms_to_us(update.offset_ms));
    timing.first_mark_at = clock_->instant_at(ms_to_us(update.audio_ms));
    timing.second_mark_at = clock_->instant_at(ms_to_us(update.partial_ms));
    timing.submitted_at = clock_->instant_at(ms_to_us(update.delivered_ms));
    const auto outcome = runner_->submit(std::move(request), timing);
    if (outcome != copilot_coach::SubmitOutcome::Queued && outcome != copilot_coach::SubmitOutcome::QueuedSuperseding)
      return std::unexpected(EvalError::submit_rejected(fixture_.id, update.sequence, outcome));

    // Signals of earlier revisions (a cancelled call) are skipped.
    const Deadline until = deadline();
    for (;;) {
      if (auto s = signals_->recv_for(std::chrono::milliseconds(5))) {
        const auto* started = std::get_if<mock_signal::ModelStarted>(&*s);
        if (started && started->evidence_revision == update.sequence) {
          pending_ = PendingCall{update.sequence, started->first_token_us, started->completion_us, false};
          return {};
        }
        continue;
      }
      if (auto ok = degraded_check("model request failed"); !ok) return ok;
      if (passed(until))
        return std::unexpected(EvalError::runner_stalled(fmt::format("model start for revision {}", update.sequence)));
    }
  }

  // The signal of kind S for the pending revision; its cancellation is a stall.
  template <class S>
  std::expected<void, EvalError> await_signal(const std::string& awaited) {
    const std::uint64_t revision = pending_->revision;
    const Deadline until = deadline();
    for (;;) {
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return std::unexpected(EvalError::runner_stalled(awaited));
      auto s = signals_->recv_for(left);
      if (!s) continue;
      if (signal_revision(*s) != revision) continue;
      if (std::holds_alternative<S>(*s)) return {};
      if (std::holds_alternative<mock_signal::Cancelled>(*s))
        return std::unexpected(EvalError::runner_stalled(
            fmt::format("revision {} was unexpectedly cancelled while waiting for {}", revision, awaited)));
    }
  }

  std::expected<void, EvalError> reach_first_token() {
    clock_->advance_to(*pending_->first_token_us);
    tick();
    if (auto ok = await_signal<mock_signal::FirstToken>(fmt::format("first token for revision {}", pending_->revision));
        !ok)
      return ok;
    pending_->first_token_seen = true;
    return {};
  }

  std::expected<void, EvalError> reach_completion() {
    const std::uint64_t revision = pending_->revision;
    clock_->advance_to(pending_->completion_us);
    tick();
    if (auto ok = await_signal<mock_signal::Completed>(fmt::format("model completion for revision {}", revision)); !ok)
      return ok;

    CopilotState settled = CopilotState::Thinking;
    Deadline until = deadline();
    for (;;) {
      const auto health = runner_->health();
      if (health.state == CopilotState::Degraded)
        return std::unexpected(EvalError::runner_degraded(health.last_error.value_or("model request failed")));
      if (health.state != CopilotState::Thinking && health.in_flight_revision != revision) {
        settled = health.state;
        break;
      }
      if (passed(until))
        return std::unexpected(EvalError::runner_stalled(fmt::format("runner settlement for revision {}", revision)));
      pause_briefly();
    }

    if (settled == CopilotState::Nudge) {
      until = deadline();
      while (!delivered(revision)) {
        const auto left = until - std::chrono::steady_clock::now();
        auto event = left > std::chrono::nanoseconds::zero() ? runner_->recv_timeout(left) : std::nullopt;
        if (!event)
          return std::unexpected(EvalError::runner_stalled(fmt::format("nudge publication for revision {}", revision)));
        if (auto ok = record_output(*event); !ok) return ok;
      }
    }
    if (auto ok = drain(); !ok) return ok;

    if (record_.requests.at(revision).request.update_kind == UpdateKind::Final) {
      until = deadline();
      for (;;) {
        const auto processed = runner_->depth_snapshot().latest_processed_revision;
        if (processed && *processed >= revision) break;
        if (passed(until))
          return std::unexpected(EvalError::runner_stalled(fmt::format("depth lane for revision {}", revision)));
        pause_briefly();
      }
    }
    if (auto ok = apply_due_feedback(); !ok) return ok;
    pending_.reset();
    return {};
  }

  bool delivered(std::uint64_t revision) const {
    return std::any_of(record_.nudges.begin(), record_.nudges.end(),
                       [revision](const NudgeOutcome& n) { return n.evidence_revision == revision; });
  }

  std::expected<void, EvalError> drain() {
    while (auto event = runner_->try_recv())
      if (auto ok = record_output(*event); !ok) return ok;
    return {};
  }

  std::expected<void, EvalError> record_output(const copilot_coach::CopilotEvent& event) {
    if (const auto* error = std::get_if<copilot_coach::runner_event::Error>(&event))
      return std::unexpected(EvalError::runner_degraded(error->text));
    const auto* shown = std::get_if<copilot_coach::runner_event::NudgeShown>(&event);
    if (!shown) return {};
    const copilot::Nudge& n = shown->nudge;
    const auto logged = record_.requests.find(n.evidence_revision);
    if (logged == record_.requests.end()) return {};
    NudgeOutcome out;
    out.id = n.id;
    out.kind = n.kind;
    out.text = n.text;
    out.source_chip = n.source_chip;
    out.opportunity = n.opportunity;
    out.confidence = n.confidence;
    out.evidence_revision = n.evidence_revision;
    out.evidence_time_ms = logged->second.audio_ms;
    out.delivered_at_ms = clock_->now_us() / 1000;
    out.grounded_in_partial = n.grounded_partial_utterance_sequence && n.grounded_partial_utterance_revision;
    if (out.grounded_in_partial) {
      const auto line = window_.find(*n.grounded_partial_utterance_sequence);
      out.stale_at_delivery = line == window_.end() || line->second.update_kind == UpdateKind::Final ||
                              line->second.revision != *n.grounded_partial_utterance_revision;
    }
    out.stale_at_delivery = out.stale_at_delivery || n.evidence_revision < newest_submitted_;
    record_.nudges.push_back(std::move(out));
    return {};
  }

  std::expected<void, EvalError> apply_due_feedback() {
    while (applied_ < fixture_.feedback.size() && fixture_.feedback[applied_].after_nudge <= record_.nudges.size()) {
      const FixtureFeedback& fb = fixture_.feedback[applied_];
      if (runner_->feedback(record_.nudges[fb.after_nudge - 1].id, fb.rating) != copilot_coach::FeedbackOutcome::Sent)
        return std::unexpected(
            EvalError::runner_stalled(fmt::format("feedback {} for fixture {}", applied_ + 1, fixture_.id)));
      ++applied_;
    }
    return {};
  }

  std::expected<void, EvalError> finish() {
    if (auto ok = drain(); !ok) return ok;
    if (auto ok = apply_due_feedback(); !ok) return ok;
    if (applied_ > 0) {
      const Deadline until = deadline();
      for (;;) {
        const auto p = runner_->health().policy;
        if (std::uint64_t{p.helpful} + p.not_helpful + p.dismissed >= applied_) break;
        if (passed(until)) return std::unexpected(EvalError::runner_stalled("feedback application"));
        pause_briefly();
      }
    }
    record_.latency = runner_->latency_records();
    record_.policy = runner_->health().policy;
    record_.depth = runner_->depth_snapshot();
    runner_->stop();
    return {};
  }

  const EvalFixture& fixture_;
  const ReplayOptions& options_;
  std::shared_ptr<LogicalClock> clock_;
  std::shared_ptr<SignalChannel> signals_;
  std::unique_ptr<copilot_coach::CopilotRunner> runner_;
  std::uint64_t epoch_ = 0;
  std::map<std::uint64_t, copilot::CopilotUtterance> window_;  // by utterance sequence
  std::optional<PendingCall> pending_;
  std::uint64_t newest_submitted_ = 0;
  std::size_t applied_ = 0;  // feedback entries handed to the runner
  ReplayRecord record_;
};

}  // namespace

std::vector<FixturePartial> synthesize_partials(const EvalFixture& fixture, const FixtureUtterance& u) {
  const std::string text = base::text::to_valid_utf8(u.final_text);
  const auto words = base::text::split_white_space(text);
  const std::uint64_t w = words.size();
  const std::uint64_t d = u.duration_ms;
  if (w < 4 || d < 600) return {};
  std::uint64_t x = u.utterance_sequence ^ fixed_seed;
  for (unsigned char b : fixture.id) x = (x ^ b) * 1099511628211ULL;
  if (x < 2) x = 1;
  struct Candidate {
    std::uint64_t fraction;
    std::uint64_t base;
  };
  constexpr Candidate candidates[] = {{45, 27}, {72, 57}, {90, 79}};
  std::vector<FixturePartial> out;
  for (const Candidate& c : candidates) {
    const std::uint64_t r = xorshift(x);
    std::uint64_t n = (w * c.fraction + 99) / 100;
    n = std::min(n, w - 1);
    if (n == 0) n = 1;
    std::string partial;
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i) partial += ' ';
      partial += words[i];
    }
    // d < 2^64 / 100 for any real meeting; saturate the rest.
    const std::uint64_t factor = r % 7 + c.base;
    const std::uint64_t share = d > UINT64_MAX / factor ? UINT64_MAX / 100 : d * factor / 100;
    std::uint64_t at = add_sat(u.offset_ms, share);
    const std::uint64_t previous = out.empty() ? u.offset_ms : out.back().at_ms;
    at = std::max(at, add_sat(previous, 1));
    if (!out.empty() && out.back().text == partial) continue;
    out.push_back({at, std::move(partial)});
  }
  return out;
}

std::vector<FixtureUpdate> build_timeline(const EvalFixture& fixture) {
  std::vector<FixtureUpdate> updates;
  for (const FixtureUtterance& u : fixture.transcript) {
    std::vector<FixturePartial> partials = u.partials;
    if (partials.empty() && fixture.synthesize_partials) partials = synthesize_partials(fixture, u);
    std::uint64_t revision = 0;
    for (const FixturePartial& p : partials)
      updates.push_back(make_update(u, p.text, ++revision, UpdateKind::Partial, p.at_ms));
    updates.push_back(
        make_update(u, u.final_text, revision + 1, UpdateKind::Final, add_sat(u.offset_ms, u.duration_ms)));
  }
  std::stable_sort(updates.begin(), updates.end(), [](const FixtureUpdate& a, const FixtureUpdate& b) {
    return std::tie(a.delivered_ms, a.utterance_sequence, a.revision) <
           std::tie(b.delivered_ms, b.utterance_sequence, b.revision);
  });
  std::uint64_t sequence = 0;
  for (FixtureUpdate& u : updates) u.sequence = ++sequence;
  return updates;
}

std::expected<ReplayRecord, EvalError> replay_fixture(const EvalFixture& fixture, EvalMode mode,
                                                      const ReplayOptions& options) {
  return Replay(fixture, mode, options).run();
}

std::expected<FixtureRun, EvalError> run_fixture(const EvalFixture& fixture, EvalMode mode) {
  auto replay = replay_fixture(fixture, mode);
  if (!replay) return std::unexpected(std::move(replay.error()));
  std::vector<copilot_coach::LatencyRecord> latency = replay->latency;
  return FixtureRun{score_fixture(fixture, std::move(*replay)), std::move(latency)};
}

}  // namespace orvane::copilot_eval
