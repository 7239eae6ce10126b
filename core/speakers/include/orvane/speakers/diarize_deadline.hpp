// The deadline of one diarization worker: a cancellation flag shared with the caller
// and an instant on the monotonic clock. A caller that stops waiting sets the flag; the
// engine tests it between steps and the model-run watchdog ends inferences on it.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>

#include "orvane/base/io_error.hpp"

namespace orvane::speakers::diarize {

inline constexpr std::chrono::seconds diarization_deadline_secs{900};

// True once the monotonic clock (which stands still while the machine sleeps) is at or
// past the deadline.
inline bool deadline_reached(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::steady_clock::now() >= deadline;
}

struct DiarizationDeadline {
  using Clock = std::chrono::steady_clock;

  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  Clock::time_point instant = Clock::now() + diarization_deadline_secs;

  static DiarizationDeadline after(Clock::duration span) { return {std::make_shared<std::atomic<bool>>(false), Clock::now() + span}; }

  void cancel() const { cancelled->store(true, std::memory_order_release); }
  bool is_cancelled() const { return cancelled->load(std::memory_order_acquire); }
  // Equality counts as passed.
  bool passed() const { return is_cancelled() || deadline_reached(instant); }
  Clock::duration time_left() const {
    const auto left = instant - Clock::now();
    return left > Clock::duration::zero() ? left : Clock::duration::zero();
  }
};

// A timed-out error "diarization deadline exceeded" once the deadline has passed.
std::expected<void, IoError> check_diarization_deadline(const DiarizationDeadline& deadline);

}  // namespace orvane::speakers::diarize
