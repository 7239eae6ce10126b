// When a stream's audio was captured, on the steady clock, read from what the stream
// delivers: its start is the earliest "now less all the audio heard so far" over its
// deliveries. A delivery that comes late finds more audio waiting, so a busy machine
// does not move the estimate; and a stream whose first audio comes late (one opened
// after another, a monitor whose output had rendered ahead) starts where it really
// does. Two streams placed by their clocks share one time line from the first sample.
#pragma once

#include <chrono>
#include <optional>

namespace orvane::platform::audio {

class SampleClock {
 public:
  using Clock = std::chrono::steady_clock;

  // A delivery of `seconds` of audio, taken at `now`; when its first sample was captured.
  Clock::time_point heard(double seconds, Clock::time_point now = Clock::now()) {
    const auto before = heard_;
    heard_ += std::chrono::duration<double>(seconds);
    const auto start = now - std::chrono::duration_cast<Clock::duration>(heard_);
    if (!start_ || start < *start_) start_ = start;
    return at(before.count());
  }

  bool started() const { return start_.has_value(); }

  // When the audio `seconds` into the stream was captured (from the epoch of the steady
  // clock before the first delivery).
  Clock::time_point at(double seconds) const {
    return start_.value_or(Clock::time_point{}) +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }

 private:
  std::chrono::duration<double> heard_{0};
  std::optional<Clock::time_point> start_;
};

}  // namespace orvane::platform::audio
