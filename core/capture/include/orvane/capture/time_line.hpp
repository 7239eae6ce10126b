// A recording's one time line at 16 kHz: where its next sample lies, counted from its
// origin. Audio goes where its stream's clock says it was captured, and the time
// nothing was delivered (a microphone away, a stream opened again, audio a stopped
// recorder's server could not hold) is silence before it, so what follows lies at its
// time. Audio that would lie before the line's end goes on at its end.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvane::capture {

class TimeLine {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint64_t rate = 16'000;
  // Within this of the line's end audio goes on at its end: a clock's rounding and a
  // resampler's filter make no gap.
  static constexpr std::uint64_t tolerance_samples = rate / 100;

  explicit TimeLine(Clock::time_point origin = Clock::now()) : origin_(origin) {}

  // Where audio captured at `at` lies, in samples from the origin (0 before it).
  std::uint64_t sample_at(Clock::time_point at) const {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(at - origin_).count();
    return since <= 0 ? 0 : static_cast<std::uint64_t>((since * static_cast<std::int64_t>(rate) + 500'000'000) / 1'000'000'000);
  }

  // The silence that lies between the line's end and audio captured at `at` (none
  // within the tolerance).
  std::uint64_t silence_until(Clock::time_point at) const {
    const auto target = sample_at(at);
    return target <= placed_ + tolerance_samples ? 0 : target - placed_;
  }

  // That silence, placed: the line then ends where that audio begins.
  std::uint64_t silence_before(Clock::time_point at) {
    const auto gap = silence_until(at);
    placed_ += gap;
    return gap;
  }

  // Audio placed at the line's end.
  void advance(std::uint64_t samples) { placed_ += samples; }

  std::uint64_t placed() const { return placed_; }
  Clock::time_point origin() const { return origin_; }

 private:
  Clock::time_point origin_;
  std::uint64_t placed_ = 0;
};

}  // namespace orvane::capture
