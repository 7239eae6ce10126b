// Test support: a `CopilotModel` that answers from a script. Each fast-lane call takes
// the next scripted step (the last one repeats; with none, a fixed draft), streams the
// step's deltas and answers its result. `hold` makes later calls wait, after their
// deltas, until `release` or their cancel flag; a cancelled call answers `Cancelled`
// and never completes. Strategy refreshes follow their own script, else the default.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/copilot_coach/model.hpp"

namespace orvane::copilot_coach::scripted {

struct Step {
  std::vector<std::string> deltas;
  std::expected<copilot::NudgeDraft, ModelError> result =
      copilot::NudgeDraft{copilot::NudgeKind::Ask, "Who signs off?", "decision"};
};

struct StrategyStep {
  std::expected<copilot::StrategyState, ModelError> result = copilot::StrategyState::empty();
};

class ScriptedModel final : public CopilotModel {
 public:
  explicit ScriptedModel(std::string provider = "scripted", std::string model = "scripted-model",
                         ModelLocality locality = ModelLocality::LocalService, std::uint64_t context_tokens = 8192)
      : provider_(std::move(provider)), model_(std::move(model)), locality_(locality), context_(context_tokens) {}

  // ---- The script --------------------------------------------------------------------
  void push(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  void push_strategy(StrategyStep step) {
    std::lock_guard lock(mutex_);
    strategy_steps_.push_back(std::move(step));
  }
  void set_prewarm(std::expected<void, ModelError> result) {
    std::lock_guard lock(mutex_);
    prewarm_ = std::move(result);
  }
  void set_health(ProviderState state, std::string detail = "scripted") {
    std::lock_guard lock(mutex_);
    health_state_ = state;
    health_detail_ = std::move(detail);
  }
  // Later calls (both lanes) wait until `release`, or until their request is cancelled.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }

  // ---- What happened ---------------------------------------------------------------------
  std::vector<copilot::CopilotRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<copilot::StrategyRequest> strategy_requests() const {
    std::lock_guard lock(mutex_);
    return strategy_requests_;
  }
  std::size_t prewarms() const {
    std::lock_guard lock(mutex_);
    return prewarms_;
  }
  // Calls of either lane that are waiting at the hold now.
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  // Whether `count` fast-lane calls have started within `limit` (generous: a busy
  // machine may be slow to schedule the caller).
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  }
  bool wait_for_strategy_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return strategy_requests_.size() >= count; });
  }
  bool wait_for_waiting(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return waiting_ >= count; });
  }

  // ---- CopilotModel ----------------------------------------------------------------------
  std::string provider_id() const override { return provider_; }
  std::string model_name() const override { return model_; }
  ModelLocality locality() const override { return locality_; }
  std::uint64_t context_tokens() const override { return context_; }

  std::expected<void, ModelError> prewarm() const override {
    std::lock_guard lock(mutex_);
    ++prewarms_;
    return prewarm_;
  }

  ProviderHealth health() const override {
    std::lock_guard lock(mutex_);
    return {provider_, model_, health_detail_, base::timefmt::to_utc(base::timefmt::Clock::now()), health_state_};
  }

  std::expected<copilot::NudgeDraft, ModelError> stream_structured(const copilot::CopilotRequest& request,
                                                                   const CancelFlag& cancel,
                                                                   const StreamSink& sink) const override {
    Step step;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (!steps_.empty()) {
        step = steps_.front();
        if (steps_.size() > 1) steps_.pop_front();
      }
    }
    changed_.notify_all();
    if (cancel_requested(cancel)) return std::unexpected(ModelError::cancelled());
    for (const std::string& delta : step.deltas) {
      sink(TextDelta{delta});
      if (cancel_requested(cancel)) return std::unexpected(ModelError::cancelled());
    }
    if (!wait_at_hold(cancel)) return std::unexpected(ModelError::cancelled());
    if (step.result) sink(Completed{*step.result});
    return step.result;
  }

  std::expected<copilot::StrategyState, ModelError> refresh_strategy(const copilot::StrategyRequest& request,
                                                                     const CancelFlag& cancel) const override {
    std::optional<StrategyStep> step;
    {
      std::lock_guard lock(mutex_);
      strategy_requests_.push_back(request);
      if (!strategy_steps_.empty()) {
        step = strategy_steps_.front();
        if (strategy_steps_.size() > 1) strategy_steps_.pop_front();
      }
    }
    changed_.notify_all();
    if (!wait_at_hold(cancel)) return std::unexpected(ModelError::cancelled());
    if (!step) return CopilotModel::refresh_strategy(request, cancel);
    if (cancel_requested(cancel)) return std::unexpected(ModelError::cancelled());
    return step->result;
  }

 private:
  // False when the call was cancelled while it waited. The flag is polled: setting it
  // notifies nobody.
  bool wait_at_hold(const CancelFlag& cancel) const {
    std::unique_lock lock(mutex_);
    if (!held_) return !cancel_requested(cancel);
    ++waiting_;
    changed_.notify_all();
    while (held_ && !cancel_requested(cancel)) changed_.wait_for(lock, std::chrono::milliseconds(2));
    --waiting_;
    return !cancel_requested(cancel);
  }

  const std::string provider_;
  const std::string model_;
  const ModelLocality locality_;
  const std::uint64_t context_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::deque<Step> steps_;
  mutable std::deque<StrategyStep> strategy_steps_;
  mutable std::vector<copilot::CopilotRequest> requests_;
  mutable std::vector<copilot::StrategyRequest> strategy_requests_;
  mutable std::size_t prewarms_ = 0;
  mutable std::size_t waiting_ = 0;
  std::expected<void, ModelError> prewarm_;
  ProviderState health_state_ = ProviderState::Ready;
  std::string health_detail_ = "scripted";
  bool held_ = false;
};

}  // namespace orvane::copilot_coach::scripted
