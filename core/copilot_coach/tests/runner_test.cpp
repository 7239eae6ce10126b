#include "orvane/copilot_coach/runner.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace runner_test {

using namespace orvane;
using namespace orvane::copilot_coach;
using namespace std::chrono_literals;

// How the scripted model answers one `stream_structured` call.
enum class Answer { Draft, Block, BlockIgnoringCancel, Fail };

// A model that answers from a script, blocks on demand, honours cancel (unless told
// not to) and streams one delta before each draft.
class ScriptedModel final : public CopilotModel {
 public:
  std::string provider_id() const override { return "scripted"; }
  std::string model_name() const override { return "script-1"; }
  std::expected<void, ModelError> prewarm() const override { return {}; }

  std::expected<copilot::NudgeDraft, ModelError> stream_structured(const copilot::CopilotRequest& request,
                                                                   const CancelFlag& cancel,
                                                                   const StreamSink& sink) const override {
    Answer answer;
    {
      std::unique_lock lock(mutex_);
      call_cancel_ = &cancel;
      calls_.push_back(request.evidence_revision);
      call_times_.push_back(clock_ ? clock_->monotonic_now() : MonotonicInstant{});
      answer = next_;
      changed_.notify_all();
      if (answer == Answer::Block || answer == Answer::BlockIgnoringCancel) {
        // The cancel flag wakes nobody: look at it every millisecond.
        auto until = std::chrono::steady_clock::now() + 30s;
        while (!released_ && !(answer == Answer::Block && cancel_requested(cancel)) &&
               std::chrono::steady_clock::now() < until)
          changed_.wait_for(lock, 1ms);
        released_ = false;
      }
      call_cancel_ = nullptr;
    }
    if (cancel_requested(cancel) && answer != Answer::BlockIgnoringCancel) return std::unexpected(ModelError::cancelled());
    if (answer == Answer::Fail) return std::unexpected(ModelError{"the model server went away", ModelErrorKind::Unavailable});
    sink(TextDelta{"{\"kind\""});
    copilot::NudgeDraft draft;
    draft.text = "Ask what would make this a yes.";
    draft.source_chip = "pricing";
    draft.confidence = confidence_;
    sink(Completed{draft});
    return draft;
  }

  std::expected<copilot::StrategyState, ModelError> refresh_strategy(const copilot::StrategyRequest& request,
                                                                     const CancelFlag& cancel) const override {
    bool block;
    {
      std::unique_lock lock(mutex_);
      reasons_.push_back(request.refresh_reason);
      strategy_cancel_ = &cancel;
      block = block_strategy_;
      changed_.notify_all();
      auto until = std::chrono::steady_clock::now() + 30s;
      while (block && !cancel_requested(cancel) && std::chrono::steady_clock::now() < until)
        changed_.wait_for(lock, 1ms);
      strategy_cancel_ = nullptr;
    }
    if (cancel_requested(cancel)) return std::unexpected(ModelError::cancelled());
    return copilot::StrategyState::from_draft(copilot::StrategyStateDraft{{"pricing"}, {}, {}, {}},
                                              request.evidence_revision);
  }

  ProviderHealth health() const override { return {}; }
  ModelLocality locality() const override { return ModelLocality::LocalService; }
  std::uint64_t context_tokens() const override { return 8192; }

  void answer_with(Answer a) {
    std::lock_guard lock(mutex_);
    next_ = a;
  }
  void set_confidence(std::uint8_t c) {
    std::lock_guard lock(mutex_);
    confidence_ = c;
  }
  void block_strategy(bool b) {
    std::lock_guard lock(mutex_);
    block_strategy_ = b;
  }
  void use_clock(std::shared_ptr<const CopilotClock> clock) { clock_ = std::move(clock); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool wait_calls(std::size_t n) const { return wait([&] { return calls_.size() >= n; }); }
  bool wait_strategy_calls(std::size_t n) const { return wait([&] { return reasons_.size() >= n; }); }
  bool wait_strategy_running() const { return wait([&] { return strategy_cancel_ != nullptr; }); }
  // Whether the fast-lane call now waiting has been asked to stop.
  bool call_cancelled() const {
    std::lock_guard lock(mutex_);
    return call_cancel_ && cancel_requested(*call_cancel_);
  }
  bool strategy_cancelled() const {
    std::lock_guard lock(mutex_);
    return strategy_cancel_ && cancel_requested(*strategy_cancel_);
  }
  std::vector<std::uint64_t> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<MonotonicInstant> call_times() const {
    std::lock_guard lock(mutex_);
    return call_times_;
  }
  std::vector<copilot::StrategyRefreshReason> reasons() const {
    std::lock_guard lock(mutex_);
    return reasons_;
  }

 private:
  bool wait(const std::function<bool()>& done) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, done);
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::vector<std::uint64_t> calls_;
  mutable std::vector<MonotonicInstant> call_times_;
  mutable std::vector<copilot::StrategyRefreshReason> reasons_;
  mutable const CancelFlag* strategy_cancel_ = nullptr;
  mutable const CancelFlag* call_cancel_ = nullptr;
  mutable bool released_ = false;
  Answer next_ = Answer::Draft;
  std::uint8_t confidence_ = 90;
  bool block_strategy_ = false;
  std::shared_ptr<const CopilotClock> clock_;
};

copilot::CopilotRequest evidence(std::uint64_t epoch, std::uint64_t revision, std::uint64_t sequence,
                                 std::uint64_t utterance_revision, copilot::UpdateKind kind,
                                 std::string text = "pricing renewal vendor budget") {
  copilot::CopilotRequest r;
  r.goal = "close the renewal";
  r.session_epoch = epoch;
  r.evidence_revision = revision;
  r.evidence_utterance_sequence = sequence;
  r.evidence_utterance_revision = utterance_revision;
  r.update_kind = kind;
  copilot::CopilotUtterance u;
  u.utterance_sequence = sequence;
  u.revision = utterance_revision;
  u.update_kind = kind;
  u.text = std::move(text);
  r.transcript.push_back(u);
  return r;
}

copilot::CopilotRequest final_of(const CopilotRunner& runner, std::uint64_t revision, std::uint64_t sequence,
                                 std::string text = "pricing renewal vendor budget") {
  return evidence(runner.session_epoch(), revision, sequence, 1, copilot::UpdateKind::Final, std::move(text));
}
copilot::CopilotRequest partial_of(const CopilotRunner& runner, std::uint64_t revision, std::uint64_t sequence,
                                   std::uint64_t utterance_revision) {
  return evidence(runner.session_epoch(), revision, sequence, utterance_revision, copilot::UpdateKind::Partial);
}

struct Session {
  std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
  std::shared_ptr<FakeCopilotClock> clock = std::make_shared<FakeCopilotClock>();
  std::unique_ptr<CopilotRunner> runner;
  std::vector<CopilotEvent> seen;

  explicit Session(std::chrono::nanoseconds debounce = 0ns, copilot::MeetingMode mode = copilot::MeetingMode::Generic,
                   std::shared_ptr<const GroundingSource> grounding = nullptr) {
    model->use_clock(clock);
    runner = CopilotRunner::start_with_clock(model, NudgePolicy::for_mode(12000, mode), debounce, clock,
                                             std::move(grounding), DepthIntervals{});
  }

  // Reads events until one satisfies `match`; everything read is kept in `seen`.
  template <class E>
  std::optional<E> wait_event(const std::function<bool(const E&)>& match = [](const E&) { return true; }) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = runner->recv_timeout(50ms);
      if (!event) continue;
      seen.push_back(*event);
      if (const auto* e = std::get_if<E>(&*event); e && match(*e)) return *e;
    }
    return std::nullopt;
  }
  bool wait_state(copilot::CopilotState state) {
    return wait_event<runner_event::State>([&](const auto& s) { return s.state == state; }).has_value();
  }
  void drain() {
    while (auto event = runner->try_recv()) seen.push_back(*event);
  }
  template <class E>
  std::size_t count() const {
    return static_cast<std::size_t>(
        std::count_if(seen.begin(), seen.end(), [](const CopilotEvent& e) { return std::holds_alternative<E>(e); }));
  }
};

TEST(CopilotRunner, EachRunnerOfAProcessTakesTheNextEpoch) {
  Session first;
  Session second;
  // Epochs start at 1 and grow by one per runner.
  EXPECT_GE(first.runner->session_epoch(), 1u);
  EXPECT_EQ(second.runner->session_epoch(), first.runner->session_epoch() + 1);
  EXPECT_EQ(second.runner->health().session_epoch, second.runner->session_epoch());
  EXPECT_EQ(first.runner->submit(final_of(*second.runner, 1, 1)), SubmitOutcome::StaleEpoch);
}

TEST(CopilotRunner, SubmitRefusalsChangeNothing) {
  Session s;
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Listening));
  // A strategy refresh that runs until cancelled, started by a first answered final.
  s.model->block_strategy(true);
  ASSERT_EQ(s.runner->submit(final_of(*s.runner, 1, 1)), SubmitOutcome::Queued);
  ASSERT_TRUE(s.model->wait_strategy_running());

  struct Case {
    const char* name;
    std::function<copilot::CopilotRequest()> request;
    SubmitOutcome outcome;
    bool strategy_cancelled;
  };
  const std::uint64_t epoch = s.runner->session_epoch();
  const Case cases[] = {
      {"another epoch leaves the strategy alone",
       [&] { return evidence(epoch + 7, 9, 9, 1, copilot::UpdateKind::Final); }, SubmitOutcome::StaleEpoch, false},
      {"an equal revision is not newer, yet the refresh is asked to stop", [&] { return final_of(*s.runner, 1, 1); },
       SubmitOutcome::NotNewer, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.runner->submit(c.request()), c.outcome);
    EXPECT_EQ(s.model->strategy_cancelled(), c.strategy_cancelled);
    EXPECT_EQ(s.runner->health().latest_evidence_revision, std::optional<std::uint64_t>(1));
  }

  // The cancelled refresh is dropped without a word.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (s.runner->depth_snapshot().latest_processed_revision != 1u && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  auto depth = s.runner->depth_snapshot();
  EXPECT_EQ(depth.latest_processed_revision, std::optional<std::uint64_t>(1));
  EXPECT_EQ(depth.strategy_updates, 0u);
  EXPECT_FALSE(depth.last_strategy_error);
  s.drain();
  EXPECT_EQ(s.count<runner_event::StrategyRefreshed>() + s.count<runner_event::SlowLaneError>(), 0u);

  s.runner->pause();
  EXPECT_EQ(s.runner->submit(final_of(*s.runner, 2, 2)), SubmitOutcome::Paused);
  EXPECT_EQ(s.runner->health().latest_evidence_revision, std::optional<std::uint64_t>(1));
  s.runner->stop();
  EXPECT_EQ(s.runner->submit(final_of(*s.runner, 3, 3)), SubmitOutcome::Stopped);
  EXPECT_EQ(s.runner->health().state, copilot::CopilotState::Off);
}

TEST(CopilotRunner, OnlyMateriallyNewerEvidenceCancelsTheCallInFlight) {
  Session s;
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Listening));
  s.model->answer_with(Answer::Block);
  ASSERT_EQ(s.runner->submit(partial_of(*s.runner, 1, 2, 1)), SubmitOutcome::Queued);
  ASSERT_TRUE(s.model->wait_calls(1));
  // The same transcript at a higher revision adds nothing while it is being answered.
  copilot::CopilotRequest same = partial_of(*s.runner, 2, 2, 1);
  EXPECT_EQ(s.runner->submit(same), SubmitOutcome::NotNewer);
  same.update_kind = copilot::UpdateKind::Final;
  EXPECT_EQ(s.runner->submit(same), SubmitOutcome::QueuedSuperseding);
  EXPECT_TRUE(s.wait_event<runner_event::Discarded>());
}

TEST(CopilotRunner, AFinalStillHoldingAReplacedPartialGetsNoCall) {
  Session s;
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Listening));
  ASSERT_EQ(s.runner->submit(partial_of(*s.runner, 1, 7, 1)), SubmitOutcome::Queued);
  ASSERT_TRUE(s.model->wait_calls(1));
  // The final clears the pending partial, yet its transcript still ends in one.
  copilot::CopilotRequest stale = final_of(*s.runner, 2, 6);
  copilot::CopilotUtterance partial;
  partial.utterance_sequence = 7;
  partial.revision = 1;
  partial.update_kind = copilot::UpdateKind::Partial;
  stale.transcript.push_back(partial);
  // The partial's call may still run (then it is superseded).
  auto queued = [](SubmitOutcome o) { return o == SubmitOutcome::Queued || o == SubmitOutcome::QueuedSuperseding; };
  ASSERT_TRUE(queued(s.runner->submit(stale)));
  ASSERT_TRUE(queued(s.runner->submit(final_of(*s.runner, 3, 8))));
  ASSERT_TRUE(s.model->wait_calls(2));
  EXPECT_EQ(s.model->calls(), (std::vector<std::uint64_t>{1, 3}));
}

TEST(CopilotRunner, APartialsNudgeIsWithdrawnByTheFinal) {
  Session s;
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Listening));
  ASSERT_EQ(s.runner->submit(partial_of(*s.runner, 1, 7, 2)), SubmitOutcome::Queued);
  ASSERT_TRUE(s.model->wait_calls(1));
  // Wait until the partial's nudge is on show, without reading the events.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (s.runner->health().state != copilot::CopilotState::Nudge && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  ASSERT_EQ(s.runner->health().state, copilot::CopilotState::Nudge);

  s.model->answer_with(Answer::Block);
  ASSERT_EQ(s.runner->submit(final_of(*s.runner, 2, 7)), SubmitOutcome::Queued);
  EXPECT_NE(s.runner->health().state, copilot::CopilotState::Nudge);
  auto retracted = s.wait_event<runner_event::PartialRetracted>();
  ASSERT_TRUE(retracted);
  EXPECT_EQ(retracted->session_epoch, s.runner->session_epoch());
  EXPECT_EQ(retracted->utterance_sequence, 7u);
  EXPECT_EQ(s.count<runner_event::NudgeShown>(), 0u) << "a nudge grounded on a replaced partial is never handed out";
  s.model->release();
}

TEST(CopilotRunner, TheThirtyThirdRequestFindsTheQueueFullAndKeepsItsRevision) {
  Session s;
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Listening));
  s.model->answer_with(Answer::BlockIgnoringCancel);
  ASSERT_EQ(s.runner->submit(final_of(*s.runner, 1, 1)), SubmitOutcome::Queued);
  ASSERT_TRUE(s.model->wait_calls(1));
  for (std::uint64_t rev = 2; rev <= 33; ++rev)
    ASSERT_EQ(s.runner->submit(final_of(*s.runner, rev, rev)), SubmitOutcome::QueuedSuperseding) << rev;
  EXPECT_EQ(s.runner->submit(final_of(*s.runner, 34, 34)), SubmitOutcome::QueueFull);
  EXPECT_EQ(s.runner->health().latest_evidence_revision, std::optional<std::uint64_t>(34));
  EXPECT_EQ(s.runner->submit(final_of(*s.runner, 34, 34)), SubmitOutcome::NotNewer);

  s.model->answer_with(Answer::Draft);
  s.model->release();
  ASSERT_TRUE(s.wait_event<runner_event::Discarded>());
  // The drained queue ends at revision 33, which is no longer the newest: no call.
  // The lane may still be draining, so a later revision is offered until it fits.
  std::uint64_t rev = 35;
  while (s.runner->submit(final_of(*s.runner, rev, rev)) == SubmitOutcome::QueueFull) {
    std::this_thread::sleep_for(1ms);
    ++rev;
  }
  ASSERT_TRUE(s.model->wait_calls(2));
  EXPECT_EQ(s.model->calls(), (std::vector<std::uint64_t>{1, rev}));
}

TEST(CopilotRunner, LatencyKeepsTheNewestSixtyFourTimedRecords) {
  Session s;
  s.model->answer_with(Answer::BlockIgnoringCancel);
  auto origin = s.clock->monotonic_now();
  for (std::uint64_t rev = 1; rev <= 65; ++rev) {
    EvidenceTiming timing;
    timing.session_epoch = s.runner->session_epoch();
    timing.utterance_sequence = rev;
    timing.origin_at = origin;
    timing.first_mark_at = origin + 1ms;
    timing.second_mark_at = origin - 1ms;  // earlier than the origin: 0
    timing.submitted_at = origin + 3ms;
    s.runner->submit(final_of(*s.runner, rev, rev), timing);
  }
  s.runner->submit(final_of(*s.runner, 66, 66));  // no timing, no record
  auto records = s.runner->latency_records();
  ASSERT_EQ(records.size(), 64u);
  EXPECT_EQ(records.front().evidence_revision, 2u);
  EXPECT_EQ(records.back().evidence_revision, 65u);
  EXPECT_EQ(records.back().first_mark_us, 1000u);
  EXPECT_EQ(records.back().second_mark_us, 0u);
  EXPECT_EQ(records.back().submitted_us, 3000u);
  s.model->release();
}

TEST(CopilotRunner, PauseDuringACallDiscardsItsAnswer) {
  Session s;
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Listening));
  s.model->answer_with(Answer::Block);
  ASSERT_EQ(s.runner->submit(final_of(*s.runner, 1, 1)), SubmitOutcome::Queued);
  ASSERT_TRUE(s.model->wait_calls(1));
  EXPECT_EQ(s.runner->health().in_flight_revision, std::optional<std::uint64_t>(1));
  s.runner->pause();
  auto discarded = s.wait_event<runner_event::Discarded>();
  ASSERT_TRUE(discarded);
  EXPECT_EQ(discarded->evidence_revision, 1u);
  EXPECT_TRUE(s.wait_state(copilot::CopilotState::Paused));
  EXPECT_EQ(s.runner->health().state, copilot::CopilotState::Paused);
  EXPECT_EQ(s.count<runner_event::NudgeShown>(), 0u);
}

TEST(CopilotRunner, StopReturnsWithTheCommandQueueFull) {
  Session s;
  s.model->answer_with(Answer::Block);
  ASSERT_EQ(s.runner->submit(final_of(*s.runner, 1, 1)), SubmitOutcome::Queued);
  ASSERT_TRUE(s.model->wait_calls(1));
  std::uint64_t rev = 2;
  while (s.runner->submit(final_of(*s.runner, rev, rev)) != SubmitOutcome::QueueFull) ++rev;
  s.runner->stop();
  EXPECT_EQ(s.runner->health().state, copilot::CopilotState::Off);
  s.runner->stop();  // the second call returns at once
  EXPECT_EQ(s.runner->submit(final_of(*s.runner, rev + 1, rev + 1)), SubmitOutcome::Stopped);
}

TEST(CopilotRunner, ZeroDebounceMakesOneCallForTheLastOfQueuedPartials) {
  Session s;
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Listening));
  s.model->answer_with(Answer::BlockIgnoringCancel);
  ASSERT_EQ(s.runner->submit(final_of(*s.runner, 1, 1)), SubmitOutcome::Queued);
  ASSERT_TRUE(s.model->wait_calls(1));
  for (std::uint64_t rev = 2; rev <= 4; ++rev) s.runner->submit(partial_of(*s.runner, rev, 2, rev));
  s.model->answer_with(Answer::Draft);
  s.model->release();
  ASSERT_TRUE(s.model->wait_calls(2));
  ASSERT_TRUE(s.wait_event<runner_event::NudgeShown>());
  EXPECT_EQ(s.model->calls(), (std::vector<std::uint64_t>{1, 4}));
}

TEST(CopilotRunner, APartialAndItsFinalWithinTheWindowCostOneCallForTheFinal) {
  Session s(250ms);
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Listening));
  const auto start = s.clock->monotonic_now();
  const auto reads = s.clock->monotonic_reads();
  ASSERT_EQ(s.runner->submit(partial_of(*s.runner, 1, 3, 1)), SubmitOutcome::Queued);
  // The lane has taken the partial once it has read the clock for its deadline.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (s.clock->monotonic_reads() == reads && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  s.clock->advance(100ms);
  ASSERT_EQ(s.runner->submit(final_of(*s.runner, 2, 3)), SubmitOutcome::Queued);
  s.clock->advance(150ms);
  ASSERT_TRUE(s.model->wait_calls(1));
  ASSERT_TRUE(s.wait_event<runner_event::NudgeShown>());
  EXPECT_EQ(s.model->calls(), std::vector<std::uint64_t>{2});
  EXPECT_GE(s.model->call_times().front() - start, 250ms);
  EXPECT_TRUE(s.model->wait_strategy_calls(1)) << "the answered final goes on to the slow lane";
}

TEST(CopilotRunner, StopDuringTheWindowEndsWithoutACall) {
  Session s(10s);
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Listening));
  ASSERT_EQ(s.runner->submit(partial_of(*s.runner, 1, 3, 1)), SubmitOutcome::Queued);
  s.runner->stop();
  EXPECT_TRUE(s.model->calls().empty());
  EXPECT_EQ(s.runner->health().state, copilot::CopilotState::Off);
}

TEST(CopilotRunner, AModelErrorDegradesYetTheFinalReachesTheSlowLane) {
  Session s;
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Listening));
  s.model->answer_with(Answer::Fail);
  ASSERT_EQ(s.runner->submit(final_of(*s.runner, 1, 1)), SubmitOutcome::Queued);
  auto error = s.wait_event<runner_event::Error>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "the model server went away");
  EXPECT_TRUE(s.wait_state(copilot::CopilotState::Degraded));
  EXPECT_EQ(s.runner->health().last_error, std::optional<std::string>("the model server went away"));
  EXPECT_TRUE(s.model->wait_strategy_calls(1));

  s.runner->resume();
  auto health = s.runner->health();
  EXPECT_EQ(health.state, copilot::CopilotState::Listening);
  EXPECT_FALSE(health.last_error);
}

TEST(CopilotRunner, ARejectedDraftLeavesTheCoachListening) {
  Session s(0ns, copilot::MeetingMode::Sales);
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Listening));
  s.model->set_confidence(10);
  ASSERT_EQ(s.runner->submit(final_of(*s.runner, 1, 1)), SubmitOutcome::Queued);
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Thinking));
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Listening));
  s.drain();
  EXPECT_EQ(s.count<runner_event::NudgeShown>(), 0u);
  EXPECT_EQ(s.runner->health().policy.filtered_by_threshold, 1u);
}

TEST(CopilotRunner, ANudgeIsShownUntilItsExpiryOrDismissal) {
  Session s;
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Listening));
  ASSERT_EQ(s.runner->submit(final_of(*s.runner, 1, 1)), SubmitOutcome::Queued);
  auto shown = s.wait_event<runner_event::NudgeShown>();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->nudge.evidence_revision, 1u);
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Nudge));
  EXPECT_EQ(s.count<runner_event::Draft>(), 2u) << "a text delta and the completed draft";
  auto records = s.runner->latency_records();
  EXPECT_TRUE(records.empty()) << "no timing, no record";

  auto expiry = shown->nudge.expires_at();
  auto before = expiry;
  before.nanosecond = expiry.nanosecond > 0 ? expiry.nanosecond - 1 : 0;
  before.second = expiry.nanosecond > 0 ? expiry.second : expiry.second - 1;
  s.runner->tick(before);
  EXPECT_EQ(s.runner->health().state, copilot::CopilotState::Nudge);
  s.runner->tick(expiry);
  EXPECT_EQ(s.runner->health().state, copilot::CopilotState::Listening);

  // A second nudge, then its dismissal: a policy event and no state event.
  s.clock->advance(20s);
  ASSERT_EQ(s.runner->submit(final_of(*s.runner, 2, 2, "another different sentence entirely")), SubmitOutcome::Queued);
  auto second = s.wait_event<runner_event::NudgeShown>();
  ASSERT_TRUE(second);
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Nudge));
  s.seen.clear();
  s.runner->feedback(second->nudge.id, NudgeFeedback::Dismissed);
  auto policy = s.wait_event<runner_event::Policy>();
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->snapshot.dismissed, 1u);
  EXPECT_EQ(s.runner->health().state, copilot::CopilotState::Listening);
  s.drain();
  EXPECT_EQ(s.count<runner_event::State>(), 0u);
}

// A request whose transcript holds the partials (4, 2) and (5, 1) of the current epoch.
copilot::CopilotRequest two_partials(const CopilotRunner& runner) {
  copilot::CopilotRequest r = evidence(runner.session_epoch(), 1, 5, 1, copilot::UpdateKind::Partial);
  copilot::CopilotUtterance earlier = r.transcript.front();
  earlier.utterance_sequence = 4;
  earlier.revision = 2;
  r.transcript.insert(r.transcript.begin(), earlier);
  return r;
}

TEST(CopilotRunner, RetractionsAndRevisionsCancelOnlyACallGroundedOnOlderPartials) {
  struct Case {
    const char* name;
    std::function<void(CopilotRunner&)> act;
    bool cancelled;
    bool all_final = false;
  } cases[] = {
      {"retract through 5", [](auto& r) { r.retract_partials(r.session_epoch(), 5); }, true},
      {"retract through 4", [](auto& r) { r.retract_partials(r.session_epoch(), 4); }, false},
      {"retract in another epoch", [](auto& r) { r.retract_partials(r.session_epoch() + 1, 9); }, false},
      {"revision (5, 2)", [](auto& r) { r.supersede_partial_revision(r.session_epoch(), 5, 2); }, true},
      {"revision (5, 1)", [](auto& r) { r.supersede_partial_revision(r.session_epoch(), 5, 1); }, false},
      {"revision (4, 9)", [](auto& r) { r.supersede_partial_revision(r.session_epoch(), 4, 9); }, false},
      {"retract a call of finals", [](auto& r) { r.retract_partials(r.session_epoch(), 99); }, false, true},
      {"revise a call of finals", [](auto& r) { r.supersede_partial_revision(r.session_epoch(), 99, 9); }, false, true},
  };
  for (const auto& c : cases) {
    Session s;
    ASSERT_TRUE(s.wait_state(copilot::CopilotState::Listening)) << c.name;
    s.model->answer_with(Answer::BlockIgnoringCancel);
    auto request = c.all_final ? final_of(*s.runner, 1, 5) : two_partials(*s.runner);
    ASSERT_EQ(s.runner->submit(request), SubmitOutcome::Queued) << c.name;
    ASSERT_TRUE(s.model->wait_calls(1)) << c.name;
    c.act(*s.runner);
    EXPECT_EQ(s.model->call_cancelled(), c.cancelled) << c.name;
    s.model->release();
  }
}

TEST(CopilotRunner, ARetractionEndsTheNudgeOnShowAndWithdrawsOnlyWhatItCovers) {
  struct Case {
    const char* name;
    std::uint64_t sequence;  // the partial the nudge is grounded on (revision 2)
    std::function<void(CopilotRunner&)> act;
    bool handed_out;
  } cases[] = {
      {"retract through 5, nudge on 6", 6, [](auto& r) { r.retract_partials(r.session_epoch(), 5); }, true},
      {"retract through 5, nudge on 5", 5, [](auto& r) { r.retract_partials(r.session_epoch(), 5); }, false},
      {"an older revision keeps the pending one", 5,
       [](auto& r) { r.supersede_partial_revision(r.session_epoch(), 5, 1); }, true},
      {"a newer revision replaces it", 5, [](auto& r) { r.supersede_partial_revision(r.session_epoch(), 5, 3); },
       false},
  };
  for (const auto& c : cases) {
    Session s;
    ASSERT_TRUE(s.wait_state(copilot::CopilotState::Listening)) << c.name;
    ASSERT_EQ(s.runner->submit(partial_of(*s.runner, 1, c.sequence, 2)), SubmitOutcome::Queued) << c.name;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (s.runner->health().state != copilot::CopilotState::Nudge && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
    ASSERT_EQ(s.runner->health().state, copilot::CopilotState::Nudge) << c.name;
    c.act(*s.runner);
    const bool retracting = std::string_view(c.name).starts_with("retract");
    if (retracting) {
      EXPECT_EQ(s.runner->health().state, copilot::CopilotState::Listening) << c.name;
    }
    s.drain();
    EXPECT_EQ(s.count<runner_event::NudgeShown>(), c.handed_out ? 1u : 0u) << c.name;
  }

  // Another epoch's retraction, or one after stop, changes nothing.
  Session s;
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Listening));
  ASSERT_EQ(s.runner->submit(partial_of(*s.runner, 1, 5, 2)), SubmitOutcome::Queued);
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (s.runner->health().state != copilot::CopilotState::Nudge && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  s.runner->retract_partials(s.runner->session_epoch() + 1, 5);
  EXPECT_EQ(s.runner->health().state, copilot::CopilotState::Nudge);
  s.runner->stop();
  s.runner->retract_partials(s.runner->session_epoch(), 5);
  EXPECT_EQ(s.runner->health().state, copilot::CopilotState::Off);
}

TEST(CopilotRunner, ARatingIsSentDroppedWhenTheQueueIsFullAndRefusedAfterStop) {
  Session s;
  ASSERT_TRUE(s.wait_state(copilot::CopilotState::Listening));
  s.model->answer_with(Answer::BlockIgnoringCancel);
  ASSERT_EQ(s.runner->submit(final_of(*s.runner, 1, 1)), SubmitOutcome::Queued);
  ASSERT_TRUE(s.model->wait_calls(1));
  // The engine is in a call: ratings fill its queue and the next one is dropped at once.
  std::size_t sent = 0;
  FeedbackOutcome outcome = FeedbackOutcome::Sent;
  while (sent <= 64 && (outcome = s.runner->feedback(fmt::format("nudge-1-{}", sent), NudgeFeedback::Helpful)) ==
                           FeedbackOutcome::Sent)
    ++sent;
  EXPECT_EQ(outcome, FeedbackOutcome::QueueFull);
  EXPECT_GE(sent, 31u);
  s.model->release();
  s.runner->stop();
  EXPECT_EQ(s.runner->feedback("nudge-1-1", NudgeFeedback::Dismissed), FeedbackOutcome::Stopped);
}

}  // namespace runner_test
