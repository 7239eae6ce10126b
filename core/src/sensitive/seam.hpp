// The sensitive session's test seams: hook points between two steps of a stop or a
// save, and the clock that start, add_marker and stop read, which a test may fix for
// the calling thread.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "orvane/timefmt.hpp"
#include "util/seam.hpp"

namespace orvane::sensitive::seam {

struct Tag;
using Points = util::Seam<Tag>;
using Hook = Points::Hook;
using ScopedHook = Points::ScopedHook;

inline void reach(std::string_view point) { Points::reach(point); }

using Clock = std::function<timefmt::Clock::time_point()>;

inline Clock& current_clock() {
  thread_local Clock clock;
  return clock;
}

inline timefmt::Clock::time_point now() {
  const Clock& clock = current_clock();
  return clock ? clock() : timefmt::Clock::now();
}

// Fixes the clock for the scope on the calling thread.
class ScopedClock {
 public:
  explicit ScopedClock(Clock clock) : previous_(std::exchange(current_clock(), std::move(clock))) {}
  ~ScopedClock() { current_clock() = std::move(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock previous_;
};

}  // namespace orvane::sensitive::seam
