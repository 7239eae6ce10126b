// The coach reads time through one interface: a monotonic instant for waits and
// latency (steady_clock: a wall-clock step never stretches a debounce), and the UTC
// date-time for what reaches records. Tests hand in a clock they move by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "orvane/base/timefmt.hpp"

namespace orvane::copilot_coach {

using MonotonicInstant = std::chrono::steady_clock::time_point;

class CopilotClock {
 public:
  virtual ~CopilotClock() = default;
  virtual MonotonicInstant monotonic_now() const = 0;
  virtual base::timefmt::DateTime utc_now() const = 0;
};

class SystemCopilotClock final : public CopilotClock {
 public:
  MonotonicInstant monotonic_now() const override { return std::chrono::steady_clock::now(); }
  base::timefmt::DateTime utc_now() const override {
    return base::timefmt::to_utc(base::timefmt::Clock::now());
  }
};

// A clock that moves only when told; both readings advance together. It counts its
// monotonic readings so a test can tell that a lane has started waiting.
class FakeCopilotClock final : public CopilotClock {
 public:
  FakeCopilotClock();
  MonotonicInstant monotonic_now() const override;
  base::timefmt::DateTime utc_now() const override;
  void advance(std::chrono::nanoseconds by);
  std::uint64_t monotonic_reads() const { return reads_.load(); }

 private:
  mutable std::mutex mutex_;
  mutable std::atomic<std::uint64_t> reads_{0};
  MonotonicInstant mono_;
  base::timefmt::Clock::time_point wall_;
};

// The process-wide session epoch: the first runner of a process takes 1.
std::uint64_t next_session_epoch();

}  // namespace orvane::copilot_coach
