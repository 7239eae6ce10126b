#include "orvane/copilot_eval/scripted.hpp"

#include <fmt/format.h>

#include "orvane/copilot_eval/text.hpp"

namespace orvane::copilot_eval {

namespace {

using copilot_coach::ModelError;

constexpr std::uint64_t unmatched_completion_ms = 40;

std::uint64_t after(std::uint64_t now_us, std::uint64_t ms) {
  const std::uint64_t us = ms > UINT64_MAX / 1000 ? UINT64_MAX : ms * 1000;
  return us > UINT64_MAX - now_us ? UINT64_MAX : now_us + us;
}

const copilot::CopilotUtterance* evidence_line(const copilot::CopilotRequest& request) {
  for (const auto& line : request.transcript)
    if (line.utterance_sequence == request.evidence_utterance_sequence &&
        line.revision == request.evidence_utterance_revision)
      return &line;
  return nullptr;
}

bool cue_matches(const MockRule& rule, const copilot::CopilotRequest& request, const copilot::CopilotUtterance* line) {
  const MockCue& cue = rule.cue;
  if (cue.update_kind && *cue.update_kind != request.update_kind) return false;
  if (cue.utterance_sequence && *cue.utterance_sequence != request.evidence_utterance_sequence) return false;
  if (cue.text_contains && (!line || !normalized_contains(line->text, *cue.text_contains))) return false;
  if (cue.mode && *cue.mode != request.meeting_mode) return false;
  if (cue.strategy_contains && !normalized_contains(request.strategy_state.rendered, *cue.strategy_contains))
    return false;
  return !rule.first_token_ms || rule.completion_ms >= *rule.first_token_ms;
}

}  // namespace

void SignalChannel::send(MockSignal signal) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(signal));
  }
  ready_.notify_all();
}

void SignalChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

std::optional<MockSignal> SignalChannel::try_recv() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  MockSignal signal = std::move(queue_.front());
  queue_.pop_front();
  return signal;
}

std::optional<MockSignal> SignalChannel::recv_for(std::chrono::nanoseconds limit) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, limit, [&] { return !queue_.empty(); })) return std::nullopt;
  MockSignal signal = std::move(queue_.front());
  queue_.pop_front();
  return signal;
}

copilot::NudgeDraft default_mock_draft() {
  copilot::NudgeDraft draft;
  draft.kind = copilot::NudgeKind::Hold;
  draft.opportunity = copilot::NudgeOpportunity::General;
  draft.confidence = 100;
  return draft;
}

ScriptedCopilotModel::ScriptedCopilotModel(std::vector<MockRule> rules, std::vector<MockStrategyRule> strategy_rules,
                                           std::shared_ptr<const LogicalClock> clock,
                                           std::shared_ptr<SignalChannel> signals)
    : rules_(std::move(rules)),
      strategy_rules_(std::move(strategy_rules)),
      clock_(std::move(clock)),
      signals_(std::move(signals)),
      rule_used_(rules_.size(), false),
      strategy_used_(strategy_rules_.size(), false) {}

std::string ScriptedCopilotModel::provider_id() const { return "mock"; }
std::string ScriptedCopilotModel::model_name() const { return "scripted-v1"; }
std::expected<void, ModelError> ScriptedCopilotModel::prewarm() const { return {}; }
copilot_coach::ModelLocality ScriptedCopilotModel::locality() const {
  return copilot_coach::ModelLocality::LocalService;
}
std::uint64_t ScriptedCopilotModel::context_tokens() const { return 4096; }

copilot_coach::ProviderHealth ScriptedCopilotModel::health() const {
  return {.provider = "mock",
          .model = "scripted-v1",
          .detail = "deterministic no-network fixture provider",
          .checked_at = clock_->utc_now(),
          .state = copilot_coach::ProviderState::Ready};
}

const MockRule* ScriptedCopilotModel::take_rule(const copilot::CopilotRequest& request) const {
  const copilot::CopilotUtterance* line = evidence_line(request);
  std::lock_guard lock(rules_mutex_);
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    if (rule_used_[i] || !cue_matches(rules_[i], request, line)) continue;
    rule_used_[i] = true;
    return &rules_[i];
  }
  return nullptr;
}

std::expected<copilot::NudgeDraft, ModelError> ScriptedCopilotModel::stream_structured(
    const copilot::CopilotRequest& request, const copilot_coach::CancelFlag& cancel,
    const copilot_coach::StreamSink& sink) const {
  const MockRule* rule = take_rule(request);
  const std::uint64_t now = clock_->now_us();
  std::optional<std::uint64_t> first_token_us;
  std::uint64_t completion_us = after(now, unmatched_completion_ms);
  copilot::NudgeDraft draft = default_mock_draft();
  if (rule) {
    if (rule->first_token_ms) first_token_us = after(now, *rule->first_token_ms);
    completion_us = after(now, rule->completion_ms);
    if (rule->draft) draft = *rule->draft;
  }
  const std::uint64_t revision = request.evidence_revision;
  signals_->send(mock_signal::ModelStarted{revision, first_token_us, completion_us});
  if (first_token_us) {
    if (!clock_->wait_until(*first_token_us, cancel)) {
      signals_->send(mock_signal::Cancelled{revision});
      return std::unexpected(ModelError::cancelled());
    }
    if (sink) sink(copilot_coach::TextDelta{"{"});
    signals_->send(mock_signal::FirstToken{revision});
  }
  if (!clock_->wait_until(completion_us, cancel)) {
    signals_->send(mock_signal::Cancelled{revision});
    return std::unexpected(ModelError::cancelled());
  }
  signals_->send(mock_signal::Completed{revision});
  return draft;
}

const MockStrategyRule* ScriptedCopilotModel::take_strategy_rule(const copilot::StrategyRequest& request) const {
  const copilot::CopilotUtterance* newest_final = nullptr;
  for (const auto& line : request.transcript)
    if (line.update_kind == copilot::UpdateKind::Final) newest_final = &line;
  std::lock_guard lock(strategy_mutex_);
  for (std::size_t i = 0; i < strategy_rules_.size(); ++i) {
    const MockStrategyCue& cue = strategy_rules_[i].cue;
    if (strategy_used_[i]) continue;
    if (cue.reason && *cue.reason != request.refresh_reason) continue;
    if (cue.text_contains && (!newest_final || !normalized_contains(newest_final->text, *cue.text_contains))) continue;
    strategy_used_[i] = true;
    return &strategy_rules_[i];
  }
  return nullptr;
}

std::expected<copilot::StrategyState, ModelError> ScriptedCopilotModel::refresh_strategy(
    const copilot::StrategyRequest& request, const copilot_coach::CancelFlag& cancel) const {
  if (copilot_coach::cancel_requested(cancel)) return std::unexpected(ModelError::cancelled());
  const MockStrategyRule* rule = take_strategy_rule(request);
  const copilot::StrategyStateDraft draft = rule ? rule->state : request.heuristic_draft();
  return copilot::StrategyState::from_draft(draft, request.evidence_revision);
}

std::expected<copilot_coach::BattleCard, copilot_coach::BattleCardError> ScriptedGrounding::refresh(
    std::string_view query) const {
  copilot_coach::BattleCard card;
  card.relevant_excerpts = {fmt::format("Synthetic grounding for {}", query)};
  card.rendered = fmt::format("Synthetic unrestricted grounding for: {}", query);
  return card;
}

}  // namespace orvane::copilot_eval
