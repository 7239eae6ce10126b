// The event log's test seam: the clock that stamps events and names rotated files, so
// a test can make two rotations fall in one millisecond.
#pragma once

#include <functional>
#include <utility>

#include "orvane/timefmt.hpp"

namespace orvane::events::seam {

using Clock = std::function<timefmt::Clock::time_point()>;

inline Clock& current_clock() {
  thread_local Clock clock;
  return clock;
}

inline timefmt::Clock::time_point now() {
  const Clock& clock = current_clock();
  return clock ? clock() : timefmt::Clock::now();
}

// Replaces the clock on the calling thread for the scope.
class ScopedClock {
 public:
  explicit ScopedClock(Clock clock) : previous_(std::exchange(current_clock(), std::move(clock))) {}
  ~ScopedClock() { current_clock() = std::move(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock previous_;
};

}  // namespace orvane::events::seam
