// The evaluation's time: a logical clock that moves only when the replay moves it,
// shared by the replay, the coach runner and the scripted model. In real-time mode an
// advance first waits for the wall clock to catch up, so a replay takes as long as
// its meeting; accelerated, it never sleeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "orvane/copilot_coach/clock.hpp"
#include "orvane/copilot_coach/model.hpp"

namespace orvane::copilot_eval {

enum class EvalMode : std::uint8_t { RealTime, Accelerated };

// "RealTime" and "Accelerated", as the report table shows them.
std::string_view eval_mode_name(EvalMode mode);

class LogicalClock final : public copilot_coach::CopilotClock {
 public:
  explicit LogicalClock(EvalMode mode);

  // The base instant plus the logical time.
  copilot_coach::MonotonicInstant monotonic_now() const override;
  // The fixed eval epoch, 2026-01-01T00:00:00Z, plus the logical time.
  base::timefmt::DateTime utc_now() const override;

  std::uint64_t now_us() const;
  // The monotonic instant of a logical time, for the runner's timing records.
  copilot_coach::MonotonicInstant instant_at(std::uint64_t us) const { return base_ + std::chrono::microseconds(us); }
  // Time never goes back; every waiter is woken either way.
  void advance_to(std::uint64_t target_us);
  // False when `cancel` is set, before or once the target is reached. Each wait is at
  // most 1 ms long, so a cancellation without an advance is noticed.
  bool wait_until(std::uint64_t target_us, const copilot_coach::CancelFlag& cancel) const;

 private:
  EvalMode mode_;
  copilot_coach::MonotonicInstant base_;
  std::chrono::steady_clock::time_point real_start_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t now_us_ = 0;
};

}  // namespace orvane::copilot_eval
