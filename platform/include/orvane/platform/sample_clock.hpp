// When a stream's audio was captured, on the steady clock, read from what the stream
// delivers: its start is the earliest "now less all the audio heard so far" over its
// deliveries. A delivery that comes late finds more audio waiting, so a busy machine
// does not move the estimate; and a stream whose first audio comes late (one opened
// after another, a monitor whose output had rendered ahead) starts where it really
// does. Two streams placed by their clocks share one time line from the first sample.
//
// Time can pass without its audio: a recorder stopped longer than its server holds
// audio for it, a source that stalled and skipped ahead. Every delivery then comes later
// than its audio could have been captured, however much waits; once that has held for
// a second of deliveries, what the stream lost is a gap on its time line and what
// follows lies at its time. A late delivery never does that: the rest of its audio
// arrives with it, and the estimate falls back.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace orvane::platform::audio {

class SampleClock {
 public:
  using Clock = std::chrono::steady_clock;
  // How much later than the start every delivery must be, and for how long, to be a gap.
  static constexpr std::chrono::milliseconds gap_tolerance{200};
  static constexpr std::chrono::milliseconds gap_confirmation{1000};

  // A delivery of `seconds` of audio, taken at `now`; when its first sample was captured.
  Clock::time_point heard(double seconds, Clock::time_point now = Clock::now()) {
    const auto before = heard_;
    heard_ += std::chrono::duration<double>(seconds);
    const auto estimate = now - std::chrono::duration_cast<Clock::duration>(heard_);
    if (!start_ || estimate < *start_ + gap_tolerance) {
      if (!start_ || estimate < *start_) start_ = estimate;
      late_since_.reset();
    } else if (!late_since_) {
      late_since_ = now;
      late_low_ = estimate;
    } else {
      late_low_ = std::min(late_low_, estimate);
      if (now - *late_since_ >= gap_confirmation) {
        lost_ += late_low_ - *start_;
        start_ = late_low_;
        late_since_.reset();
      }
    }
    return at(before.count());
  }

  bool started() const { return start_.has_value(); }

  // When the audio `seconds` into the stream (gaps not counted) was captured (from the
  // epoch of the steady clock before the first delivery).
  Clock::time_point at(double seconds) const {
    return start_.value_or(Clock::time_point{}) +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }

  // When the last audio heard was captured: what the stream has delivered reaches there.
  Clock::time_point reached() const { return at(heard_.count()); }

  // The gaps found so far, in all.
  Clock::duration lost() const { return lost_; }

 private:
  std::chrono::duration<double> heard_{0};
  std::optional<Clock::time_point> start_;
  std::optional<Clock::time_point> late_since_;
  Clock::time_point late_low_{};
  Clock::duration lost_{0};
};

}  // namespace orvane::platform::audio
