// The nudge policy: whether a model's draft becomes a nudge the user sees. It keeps
// the meeting mode's opportunities, a confidence floor and a spacing between nudges,
// names what it admits, tracks the nudge on screen and moves its floor and spacing
// with the user's ratings, counting every refusal by cause in its snapshot.
//
// Spacing and the on-screen nudge's lifetime are measured on the monotonic clock: a
// wall clock stepped back would otherwise hold every nudge until it caught up again.
// The wall clock (UTC) only stamps `created_ts`.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/copilot/records.hpp"

namespace orvane::copilot_coach {

enum class NudgeFeedback : std::uint8_t { Dismissed, Helpful, NotHelpful };

// The tone a mode asks of every hint; the providers put it into their instructions.
std::string_view mode_tone(copilot::MeetingMode mode);

// Now, read once for one admission from both clocks.
struct PolicyTime {
  std::chrono::steady_clock::time_point monotonic;
  base::timefmt::DateTime utc;
};

// Owned by one coach engine's thread and not locked; the engine copies `snapshot` out.
class NudgePolicy {
 public:
  // A lifetime of 0 is taken as 1 ms.
  static NudgePolicy for_mode(std::uint64_t ttl_ms, copilot::MeetingMode mode);

  // The admitted nudge, or none (refusals show only in the counters).
  std::optional<copilot::Nudge> accept(copilot::NudgeDraft draft, const copilot::CopilotRequest& request,
                                       const PolicyTime& now);
  // Whether the rating was counted: once per issued nudge still remembered.
  bool record_feedback(std::string_view nudge_id, NudgeFeedback feedback);
  // Drops the nudge on screen.
  void clear();

  const copilot::PolicySnapshot& snapshot() const { return snapshot_; }
  const std::optional<copilot::Nudge>& current() const { return current_; }

 private:
  NudgePolicy() = default;
  void forget_oldest();

  copilot::MeetingMode mode_ = copilot::MeetingMode::Generic;
  copilot::PolicySnapshot snapshot_;
  std::uint64_t ttl_ms_ = 1;
  std::uint64_t next_sequence_ = 1;
  std::optional<copilot::Nudge> current_;
  std::chrono::steady_clock::time_point current_expires_{};
  std::optional<std::chrono::steady_clock::time_point> last_admitted_;
  std::unordered_set<std::string> issued_;
  std::unordered_set<std::string> rated_;
  std::deque<std::string> recent_;
};

}  // namespace orvane::copilot_coach

namespace orvane::json {

template <>
struct EnumForms<copilot_coach::NudgeFeedback> {
  static constexpr std::array<std::string_view, 3> forms = {"dismissed", "helpful", "not_helpful"};
};

}  // namespace orvane::json
