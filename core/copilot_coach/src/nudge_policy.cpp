#include "orvane/copilot_coach/nudge_policy.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "orvane/base/text/utf8.hpp"

namespace orvane::copilot_coach {

namespace {

constexpr std::size_t max_text_chars = 240;
constexpr std::size_t max_chip_chars = 64;
constexpr std::size_t remembered_ids = 128;
constexpr std::uint64_t interval_cap_ms = 60'000;
constexpr std::uint32_t confidence_cap = 95;

using Op = copilot::NudgeOpportunity;

struct ModeRow {
  std::uint64_t interval_ms;
  std::uint8_t confidence;
  std::initializer_list<Op> admitted;  // besides general; empty admits every one
  std::string_view tone;
};

const ModeRow& row(copilot::MeetingMode mode) {
  static const std::array<ModeRow, 7> rows{{
      {4000, 65, {Op::Pain, Op::Objection, Op::NextStep, Op::Decision, Op::Clarity},
       "concise, commercially aware, and useful without sounding scripted"},
      {6000, 55, {Op::Pain, Op::Objection, Op::Evidence, Op::Rapport, Op::Clarity},
       "curious and open-ended; favor learning over premature solutions"},
      {8000, 70, {Op::Evidence, Op::Rapport, Op::Clarity, Op::Safety},
       "neutral and evidence-seeking; avoid leading the candidate"},
      {12000, 75, {Op::Objection, Op::Decision, Op::Leverage, Op::Clarity, Op::Safety},
       "calm, precise, and leverage-aware; never manufacture urgency"},
      {15000, 75, {Op::NextStep, Op::Rapport, Op::Clarity, Op::Safety},
       "empathetic, de-escalating, and direct without assigning motives"},
      {5000, 65, {Op::NextStep, Op::Evidence, Op::Decision, Op::Clarity, Op::Safety},
       "crisp and outcome-oriented; surface tradeoffs, ownership, and closure"},
      {0, 0, {}, "brief, grounded, and low-pressure; intervene only when clearly useful"},
  }};
  return rows[std::min<std::size_t>(static_cast<std::size_t>(mode), rows.size() - 1)];
}

bool admits(const ModeRow& r, Op opportunity) {
  return opportunity == Op::General || r.admitted.size() == 0 ||
         std::find(r.admitted.begin(), r.admitted.end(), opportunity) != r.admitted.end();
}

template <class T>
void bump(T& counter) {
  if (counter != std::numeric_limits<T>::max()) ++counter;
}

// Unsigned arithmetic that stops at the maximum instead of wrapping.
template <class T>
T add_sat(T a, T b) {
  return a > std::numeric_limits<T>::max() - b ? std::numeric_limits<T>::max() : a + b;
}
template <class T>
T mul_sat(T a, T b) {
  return b != 0 && a > std::numeric_limits<T>::max() / b ? std::numeric_limits<T>::max() : a * b;
}
template <class T>
T sub_floor(T a, T b) {
  return a > b ? a - b : 0;
}

std::string trimmed_cut(std::string_view text, std::size_t chars) {
  return std::string(copilot::first_chars(base::text::trim_white_space(text), chars));
}

}  // namespace

std::string_view mode_tone(copilot::MeetingMode mode) { return row(mode).tone; }

NudgePolicy NudgePolicy::for_mode(std::uint64_t ttl_ms, copilot::MeetingMode mode) {
  NudgePolicy policy;
  policy.mode_ = mode;
  policy.ttl_ms_ = std::max<std::uint64_t>(ttl_ms, 1);
  const ModeRow& r = row(mode);
  policy.snapshot_.mode = mode;
  policy.snapshot_.base_minimum_interval_ms = policy.snapshot_.effective_minimum_interval_ms = r.interval_ms;
  policy.snapshot_.base_minimum_confidence = policy.snapshot_.effective_minimum_confidence = r.confidence;
  return policy;
}

std::optional<copilot::Nudge> NudgePolicy::accept(copilot::NudgeDraft draft, const copilot::CopilotRequest& request,
                                                  const PolicyTime& now) {
  // Model text is UTF-8 as read from JSON; anything else is mended, never cut mid-scalar.
  std::string text = trimmed_cut(base::text::to_valid_utf8(draft.text), max_text_chars);
  std::string chip = trimmed_cut(base::text::to_valid_utf8(draft.source_chip), max_chip_chars);
  if (text.empty() || chip.empty()) return std::nullopt;
  const std::uint8_t confidence = std::min<std::uint8_t>(draft.confidence, 100);

  if (!admits(row(mode_), draft.opportunity)) {
    bump(snapshot_.filtered_by_mode);
    return std::nullopt;
  }
  if (confidence < snapshot_.effective_minimum_confidence) {
    bump(snapshot_.filtered_by_threshold);
    return std::nullopt;
  }
  if (last_admitted_) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now.monotonic - *last_admitted_);
    if (elapsed.count() < 0 || static_cast<std::uint64_t>(elapsed.count()) < snapshot_.effective_minimum_interval_ms) {
      bump(snapshot_.filtered_by_cadence);
      return std::nullopt;
    }
  }

  std::optional<std::string> supersedes;
  if (current_ && now.monotonic < current_expires_) supersedes = current_->id;
  current_.reset();

  copilot::Nudge nudge;
  nudge.id = fmt::format("nudge-{}-{}", request.evidence_revision, next_sequence_);
  next_sequence_ = add_sat<std::uint64_t>(next_sequence_, 1);
  if (auto grounded = request.grounded_partial_identity()) {
    nudge.grounded_partial_utterance_sequence = grounded->first;
    nudge.grounded_partial_utterance_revision = grounded->second;
  }
  nudge.kind = draft.kind;
  nudge.text = std::move(text);
  nudge.source_chip = std::move(chip);
  nudge.opportunity = draft.opportunity;
  nudge.confidence = confidence;
  nudge.session_epoch = request.session_epoch;
  nudge.evidence_revision = request.evidence_revision;
  nudge.evidence_utterance_sequence = request.evidence_utterance_sequence;
  nudge.evidence_utterance_revision = request.evidence_utterance_revision;
  nudge.update_kind = request.update_kind;
  nudge.created_ts = now.utc;
  nudge.ttl_ms = ttl_ms_;
  nudge.supersedes = std::move(supersedes);

  current_ = nudge;
  // Capped at about 24 days so that the instant cannot overflow; no nudge lives that long.
  const auto ttl = std::chrono::milliseconds(
      static_cast<std::int64_t>(std::min<std::uint64_t>(ttl_ms_, std::numeric_limits<std::int32_t>::max())));
  current_expires_ = now.monotonic + ttl;
  issued_.insert(nudge.id);
  recent_.push_back(nudge.id);
  if (recent_.size() > remembered_ids) forget_oldest();
  last_admitted_ = now.monotonic;
  bump(snapshot_.accepted);
  return nudge;
}

void NudgePolicy::forget_oldest() {
  issued_.erase(recent_.front());
  rated_.erase(recent_.front());
  recent_.pop_front();
}

bool NudgePolicy::record_feedback(std::string_view nudge_id, NudgeFeedback feedback) {
  if (base::text::is_blank(nudge_id) || issued_.empty()) return false;
  const std::string id(nudge_id);
  if (!issued_.contains(id) || !rated_.insert(id).second) return false;
  switch (feedback) {
    case NudgeFeedback::Helpful: bump(snapshot_.helpful); break;
    case NudgeFeedback::NotHelpful: bump(snapshot_.not_helpful); break;
    case NudgeFeedback::Dismissed:
      bump(snapshot_.dismissed);
      if (current_ && current_->id == id) current_.reset();
      break;
  }
  const std::uint64_t dismissed = snapshot_.dismissed;
  const std::uint64_t not_helpful = snapshot_.not_helpful;
  const std::uint64_t helpful = snapshot_.helpful;
  const std::uint64_t interval =
      sub_floor(add_sat(add_sat(snapshot_.base_minimum_interval_ms, mul_sat<std::uint64_t>(4000, dismissed)),
                        mul_sat<std::uint64_t>(8000, not_helpful)),
                mul_sat<std::uint64_t>(1000, helpful));
  snapshot_.effective_minimum_interval_ms = std::min(interval_cap_ms, interval);
  const std::uint32_t confidence = sub_floor(
      add_sat(add_sat<std::uint32_t>(snapshot_.base_minimum_confidence, mul_sat<std::uint32_t>(5, snapshot_.dismissed)),
              mul_sat<std::uint32_t>(10, snapshot_.not_helpful)),
      mul_sat<std::uint32_t>(3, snapshot_.helpful));
  snapshot_.effective_minimum_confidence = static_cast<std::uint8_t>(std::min(confidence_cap, confidence));
  return true;
}

void NudgePolicy::clear() { current_.reset(); }

}  // namespace orvane::copilot_coach
