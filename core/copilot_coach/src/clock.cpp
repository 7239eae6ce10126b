#include "orvane/copilot_coach/clock.hpp"

namespace orvane::copilot_coach {

namespace {
std::atomic<std::uint64_t> session_epoch_counter{1};
}

std::uint64_t next_session_epoch() { return session_epoch_counter.fetch_add(1); }

// An arbitrary start, away from zero so that "earlier than" cases can be made.
FakeCopilotClock::FakeCopilotClock()
    : mono_(MonotonicInstant{} + std::chrono::hours(1)),
      wall_(base::timefmt::Clock::time_point{} + std::chrono::seconds(1'767'225'600)) {}

MonotonicInstant FakeCopilotClock::monotonic_now() const {
  std::lock_guard lock(mutex_);
  reads_.fetch_add(1);
  return mono_;
}

base::timefmt::DateTime FakeCopilotClock::utc_now() const {
  std::lock_guard lock(mutex_);
  return base::timefmt::to_utc(wall_);
}

void FakeCopilotClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  mono_ += by;
  wall_ += std::chrono::duration_cast<base::timefmt::Clock::duration>(by);
}

}  // namespace orvane::copilot_coach
