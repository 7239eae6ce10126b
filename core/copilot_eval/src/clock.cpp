#include "orvane/copilot_eval/clock.hpp"

#include <algorithm>
#include <thread>

namespace orvane::copilot_eval {

namespace {

// 2026-01-01T00:00:00Z.
constexpr std::chrono::seconds eval_epoch{1767225600};

}  // namespace

std::string_view eval_mode_name(EvalMode mode) { return mode == EvalMode::RealTime ? "RealTime" : "Accelerated"; }

LogicalClock::LogicalClock(EvalMode mode)
    : mode_(mode), base_(std::chrono::steady_clock::now()), real_start_(std::chrono::steady_clock::now()) {}

copilot_coach::MonotonicInstant LogicalClock::monotonic_now() const {
  return base_ + std::chrono::microseconds(now_us());
}

base::timefmt::DateTime LogicalClock::utc_now() const {
  const auto at = base::timefmt::Clock::time_point(eval_epoch) + std::chrono::microseconds(now_us());
  return base::timefmt::to_utc(std::chrono::time_point_cast<base::timefmt::Clock::duration>(at));
}

std::uint64_t LogicalClock::now_us() const {
  std::lock_guard lock(mutex_);
  return now_us_;
}

void LogicalClock::advance_to(std::uint64_t target_us) {
  if (mode_ == EvalMode::RealTime) {
    // Paced before the lock is taken; short steps so a late wake-up costs little.
    const auto due = real_start_ + std::chrono::microseconds(target_us);
    for (auto now = std::chrono::steady_clock::now(); now < due; now = std::chrono::steady_clock::now())
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(due - now, std::chrono::milliseconds(20)));
  }
  {
    std::lock_guard lock(mutex_);
    now_us_ = std::max(now_us_, target_us);
  }
  changed_.notify_all();
}

bool LogicalClock::wait_until(std::uint64_t target_us, const copilot_coach::CancelFlag& cancel) const {
  std::unique_lock lock(mutex_);
  while (now_us_ < target_us) {
    if (copilot_coach::cancel_requested(cancel)) return false;
    changed_.wait_for(lock, std::chrono::milliseconds(1));
  }
  return !copilot_coach::cancel_requested(cancel);
}

}  // namespace orvane::copilot_eval
