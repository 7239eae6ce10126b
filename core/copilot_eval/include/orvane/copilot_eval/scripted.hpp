// The coach's outside world during an evaluation, made deterministic and offline: a
// model that answers from the fixture's scripts and spends its scripted delays on the
// logical clock, telling the replay what it is doing; and a grounding that makes up a
// card from the query alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "orvane/copilot_coach/battle_card.hpp"
#include "orvane/copilot_coach/model.hpp"
#include "orvane/copilot_eval/clock.hpp"
#include "orvane/copilot_eval/fixture.hpp"

namespace orvane::copilot_eval {

// What the scripted model tells the replay, in this order for one request:
// started, then the first token when one is scripted, then completed; cancelled
// replaces whatever is left. Times are logical microseconds.
namespace mock_signal {
struct ModelStarted {
  std::uint64_t evidence_revision = 0;
  std::optional<std::uint64_t> first_token_us;
  std::uint64_t completion_us = 0;
  bool operator==(const ModelStarted&) const = default;
};
struct FirstToken {
  std::uint64_t evidence_revision = 0;
  bool operator==(const FirstToken&) const = default;
};
struct Completed {
  std::uint64_t evidence_revision = 0;
  bool operator==(const Completed&) const = default;
};
struct Cancelled {
  std::uint64_t evidence_revision = 0;
  bool operator==(const Cancelled&) const = default;
};
}  // namespace mock_signal

using MockSignal =
    std::variant<mock_signal::ModelStarted, mock_signal::FirstToken, mock_signal::Completed, mock_signal::Cancelled>;

// An unbounded channel from the model's threads to the replay. Sending never waits;
// after `close` it is ignored.
class SignalChannel {
 public:
  void send(MockSignal signal);
  void close();
  std::optional<MockSignal> try_recv();
  // Waits at most `limit` of real time.
  std::optional<MockSignal> recv_for(std::chrono::nanoseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<MockSignal> queue_;
  bool closed_ = false;
};

// The model's answer when no rule matches or the matching rule has no draft: a Hold
// without text.
copilot::NudgeDraft default_mock_draft();

class ScriptedCopilotModel final : public copilot_coach::CopilotModel {
 public:
  ScriptedCopilotModel(std::vector<MockRule> rules, std::vector<MockStrategyRule> strategy_rules,
                       std::shared_ptr<const LogicalClock> clock, std::shared_ptr<SignalChannel> signals);

  // "mock", "scripted-v1", local, 4096 tokens: the same for every instance and call.
  std::string provider_id() const override;
  std::string model_name() const override;
  std::expected<void, copilot_coach::ModelError> prewarm() const override;
  std::expected<copilot::NudgeDraft, copilot_coach::ModelError> stream_structured(
      const copilot::CopilotRequest& request, const copilot_coach::CancelFlag& cancel,
      const copilot_coach::StreamSink& sink) const override;
  std::expected<copilot::StrategyState, copilot_coach::ModelError> refresh_strategy(
      const copilot::StrategyRequest& request, const copilot_coach::CancelFlag& cancel) const override;
  copilot_coach::ProviderHealth health() const override;
  copilot_coach::ModelLocality locality() const override;
  std::uint64_t context_tokens() const override;

 private:
  const MockRule* take_rule(const copilot::CopilotRequest& request) const;
  const MockStrategyRule* take_strategy_rule(const copilot::StrategyRequest& request) const;

  std::vector<MockRule> rules_;
  std::vector<MockStrategyRule> strategy_rules_;
  std::shared_ptr<const LogicalClock> clock_;
  std::shared_ptr<SignalChannel> signals_;
  // A rule answers at most one request in a replay; each list has its own lock.
  mutable std::mutex rules_mutex_;
  mutable std::vector<bool> rule_used_;
  mutable std::mutex strategy_mutex_;
  mutable std::vector<bool> strategy_used_;
};

// A card of one excerpt, "Synthetic grounding for {query}", rendered as "Synthetic
// unrestricted grounding for: {query}".
class ScriptedGrounding final : public copilot_coach::GroundingSource {
 public:
  std::expected<copilot_coach::BattleCard, copilot_coach::BattleCardError> refresh(
      std::string_view query) const override;
};

}  // namespace orvane::copilot_eval
