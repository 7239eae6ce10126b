// The slow lane: for each final the fast lane forwards, notice topic shifts and
// decisions, refresh the battle card when due and the strategy when due, and publish
// both in the depth state the fast lane copies into every request. The fast lane
// always wins the model: a submission cancels a running strategy refresh, which is
// then dropped without a retry.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "orvane/base/text/utf8.hpp"
#include "orvane/copilot_coach/topic.hpp"
#include "runner_core.hpp"

namespace orvane::copilot_coach {

namespace {

constexpr std::size_t query_utterances = 6;
constexpr std::size_t query_words = 18;
constexpr std::size_t goal_query_chars = 240;

void saturating_add(std::uint32_t& counter) {
  if (counter < std::numeric_limits<std::uint32_t>::max()) ++counter;
}

template <class T>
void append_kept(std::vector<T>& list, T value) {
  list.push_back(std::move(value));
  if (list.size() > depth_history) list.erase(list.begin(), list.end() - depth_history);
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::string valid = base::text::to_valid_utf8(text);
  std::size_t at = 0;
  for (std::size_t count = 0; at < valid.size() && count < n; ++count) at += base::text::decode(valid, at).size;
  return valid.substr(0, at);
}

// The keywords of the newest finals, at most 18 in all, sorted and once each; the
// goal's first 240 characters when they have none.
std::string grounding_query(const copilot::CopilotRequest& request) {
  std::vector<std::string> words;
  std::size_t finals = 0;
  for (auto it = request.transcript.rbegin(); it != request.transcript.rend() && finals < query_utterances; ++it) {
    if (it->update_kind != copilot::UpdateKind::Final) continue;
    ++finals;
    for (const std::string& word : topic::keywords(it->text)) {
      if (words.size() == query_words) break;
      words.push_back(word);
    }
    if (words.size() == query_words) break;
  }
  if (words.empty()) return first_chars(request.goal, goal_query_chars);
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return fmt::format("{}", fmt::join(words, " "));
}

std::string evidence_text(const copilot::CopilotRequest& request) {
  for (const auto& u : request.transcript)
    if (u.utterance_sequence == request.evidence_utterance_sequence && u.revision == request.evidence_utterance_revision)
      return u.text;
  return {};
}

class SlowLane {
 public:
  explicit SlowLane(std::shared_ptr<RunnerCore> core) : core_(std::move(core)) {}

  void run() {
    while (!core_->slow_stop.load()) {
      auto message = core_->slow.recv();
      if (!message || core_->slow_stop.load()) return;
      auto* evidence = std::get_if<slow_message::Evidence>(&*message);
      if (!evidence) return;
      if (evidence->request->update_kind == copilot::UpdateKind::Final) process(*evidence->request);
    }
  }

 private:
  bool epoch_matches(const copilot::CopilotRequest& r) const { return core_->depth.session_epoch == r.session_epoch; }

  bool due(std::optional<MonotonicInstant> last, MonotonicInstant now, std::chrono::nanoseconds interval) const {
    if (!last) return true;
    // An instant earlier than the last counts as no time passed.
    auto passed = now < *last ? std::chrono::nanoseconds::zero() : now - *last;
    return passed >= interval;
  }

  void process(const copilot::CopilotRequest& r) {
    {
      std::lock_guard lock(core_->depth_mutex);
      if (!epoch_matches(r)) return;
    }
    std::string text = evidence_text(r);
    auto shift = detector_.observe_final(text);
    bool decisive = topic::is_decisive_final(text);
    MonotonicInstant now = core_->clock->monotonic_now();

    if (shift) {
      {
        std::lock_guard lock(core_->depth_mutex);
        saturating_add(core_->depth.snapshot.topic_shifts);
        append_kept(core_->depth.snapshot.topic_shift_revisions, r.evidence_revision);
      }
      core_->emit(runner_event::TopicShift{r.evidence_revision});
    }
    if (decisive) {
      std::lock_guard lock(core_->depth_mutex);
      saturating_add(core_->depth.snapshot.decisive_finals);
    }

    if (!last_grounding_ || shift || due(last_grounding_, now, core_->intervals.grounding)) {
      last_grounding_ = now;
      if (core_->grounding) refresh_grounding(r);
    }

    std::optional<copilot::StrategyRefreshReason> reason;
    if (!last_strategy_) reason = copilot::StrategyRefreshReason::Initial;
    else if (shift) reason = copilot::StrategyRefreshReason::TopicShift;
    else if (decisive) reason = copilot::StrategyRefreshReason::DecisiveFinal;
    else if (due(last_strategy_, now, core_->intervals.depth)) reason = copilot::StrategyRefreshReason::Cadence;
    if (reason) {
      refresh_strategy(r, *reason);
      last_strategy_ = now;
    }

    std::lock_guard lock(core_->depth_mutex);
    if (epoch_matches(r)) core_->depth.snapshot.latest_processed_revision = r.evidence_revision;
  }

  void refresh_grounding(const copilot::CopilotRequest& r) {
    auto card = core_->grounding->refresh(grounding_query(r));
    bool stored = false;
    std::string error;
    {
      std::lock_guard lock(core_->depth_mutex);
      if (!epoch_matches(r)) return;
      DepthSnapshot& d = core_->depth.snapshot;
      if (card) {
        core_->depth.battle_card = std::move(*card);
        saturating_add(d.grounding_refreshes);
        d.last_grounding_error.reset();
        append_kept(d.grounding_refresh_revisions, r.evidence_revision);
        stored = true;
      } else {
        error = card.error().text();
        d.last_grounding_error = error;
      }
    }
    if (stored) core_->emit(runner_event::GroundingRefreshed{r.evidence_revision});
    else core_->emit(runner_event::SlowLaneError{fmt::format("grounding refresh: {}", error)});
  }

  void refresh_strategy(const copilot::CopilotRequest& r, copilot::StrategyRefreshReason reason) {
    copilot::StrategyRequest request;
    {
      std::lock_guard lock(core_->depth_mutex);
      request.prior_strategy = core_->depth.snapshot.latest_strategy;
      request.battle_card = core_->depth.battle_card ? core_->depth.battle_card->rendered : r.battle_card;
    }
    request.goal = r.goal;
    request.meeting_mode = r.meeting_mode;
    request.evidence_revision = r.evidence_revision;
    request.refresh_reason = reason;
    request.transcript = r.transcript;

    auto cancel = make_cancel_flag();
    {
      std::lock_guard slot(core_->slow_cancel_mutex);
      core_->slow_cancel = cancel;
    }
    auto answer = core_->model->refresh_strategy(request, *cancel);
    {
      std::lock_guard slot(core_->slow_cancel_mutex);
      core_->slow_cancel.reset();
    }
    if (cancel_requested(*cancel)) return;
    if (!answer && answer.error().kind == ModelErrorKind::Cancelled) return;

    {
      std::lock_guard lock(core_->depth_mutex);
      if (!epoch_matches(r)) return;
      DepthSnapshot& d = core_->depth.snapshot;
      if (!answer) {
        d.last_strategy_error = answer.error().text();
      } else {
        d.latest_strategy = std::move(*answer);
        saturating_add(d.strategy_updates);
        d.last_strategy_reason = reason;
        append_kept(d.strategy_update_reasons, reason);
        d.last_strategy_error.reset();
        append_kept(d.strategy_update_revisions, r.evidence_revision);
      }
    }
    if (answer) core_->emit(runner_event::StrategyRefreshed{r.evidence_revision, reason});
    else core_->emit(runner_event::SlowLaneError{fmt::format("strategy refresh: {}", answer.error().text())});
  }

  std::shared_ptr<RunnerCore> core_;
  TopicShiftDetector detector_;
  std::optional<MonotonicInstant> last_grounding_;
  std::optional<MonotonicInstant> last_strategy_;
};

}  // namespace

void run_slow_lane(std::shared_ptr<RunnerCore> core) {
  SlowLane lane(std::move(core));
  lane.run();
}

}  // namespace orvane::copilot_coach
