// The bounded single-producer, single-consumer queue of samples between a capture
// stream's callback and the WAV writer: lock-free and never blocking either side. It is
// the recording's time line: silence is queued as a count where it lies (time that
// passed without audio), so a long gap costs nothing and never fills it. Samples that
// do not fit are lost, and lie on the time line as silence too; only when even that
// cannot be kept (the writer no longer takes anything) is the queue `overflowed`.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "orvane/capture/time_line.hpp"

namespace orvane::capture {

class CaptureQueue {
 public:
  // A minute of 16 kHz audio: when a recorder held up goes on, all its server kept for
  // it comes at once, and the writer takes it while it comes.
  static constexpr std::size_t capacity_samples = 960'000;
  // Runs of silence waiting for the writer at once.
  static constexpr std::size_t capacity_gaps = 256;

  // `origin`: where the recording's time line begins.
  explicit CaptureQueue(TimeLine::Clock::time_point origin = TimeLine::Clock::now())
      : slots_(std::make_unique<float[]>(capacity_samples + 1)), line_(origin) {}

  // Producer side: false when the queue is full (nothing is stored).
  bool push(float sample) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t next = (tail + 1) % (capacity_samples + 1);
    if (next == head_.load(std::memory_order_acquire)) return false;
    slots_[tail] = sample;
    tail_.store(next, std::memory_order_release);
    ++pushed_;
    line_.advance(1);
    return true;
  }

  // Producer side: `count` samples of silence after what was pushed. False (nothing
  // stored) when too many runs wait for the writer.
  bool push_silence(std::uint64_t count) {
    if (count == 0) return true;
    const std::size_t tail = gap_tail_.load(std::memory_order_relaxed);
    const std::size_t next = (tail + 1) % (capacity_gaps + 1);
    if (next == gap_head_.load(std::memory_order_acquire)) return false;
    gaps_[tail] = Gap{pushed_, count};
    gap_tail_.store(next, std::memory_order_release);
    line_.advance(count);
    return true;
  }

  // Producer side: silence up to where audio captured at `at` lies on the time line;
  // false as push_silence. It is time nothing was delivered, counted in `silent`.
  bool place_at(TimeLine::Clock::time_point at) {
    const std::uint64_t gap = line_.silence_until(at);
    if (!push_silence(gap)) return false;
    silent.fetch_add(gap, std::memory_order_relaxed);
    if (pushed_ == 0) leading.fetch_add(gap, std::memory_order_relaxed);
    return true;
  }

  // Producer side: the samples, each pushed or, where there is no room, silence in its
  // place; how many were lost. Sets `overflowed` when not even that could be kept.
  template <class Samples>
  std::size_t push_or_lose(const Samples& samples) {
    std::size_t lost = 0;
    for (float sample : samples) {
      if (lost == 0 && push(sample)) continue;
      ++lost;
    }
    if (lost != 0 && !push_silence(lost)) overflowed.store(true);
    return lost;
  }

  // Producer side: samples and silence placed so far, the time line they lie on.
  const TimeLine& line() const { return line_; }

  // Consumer side: takes up to out.size() samples, silence where it lies; how many.
  std::size_t pop(std::span<float> out) {
    std::size_t n = 0;
    while (n < out.size()) {
      if (silence_left_ != 0) {
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(silence_left_, out.size() - n));
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(n), k, 0.0f);
        silence_left_ -= k;
        n += k;
        continue;
      }
      // The samples seen first: a run queued before them is seen with them.
      const std::size_t tail = tail_.load(std::memory_order_acquire);
      const Gap* gap = next_gap();
      if (gap != nullptr && gap->at == popped_) {
        silence_left_ = gap->count;
        gap_head_.store((gap_head_.load(std::memory_order_relaxed) + 1) % (capacity_gaps + 1),
                        std::memory_order_release);
        continue;
      }
      std::size_t head = head_.load(std::memory_order_relaxed);
      std::size_t taken = 0;
      const std::uint64_t limit = gap != nullptr ? gap->at - popped_ : UINT64_MAX;
      while (n < out.size() && head != tail && taken < limit) {
        out[n++] = slots_[head];
        head = (head + 1) % (capacity_samples + 1);
        ++taken;
      }
      head_.store(head, std::memory_order_release);
      popped_ += taken;
      if (taken == 0) break;
    }
    return n;
  }

  std::atomic<bool> closed{false};
  std::atomic<bool> overflowed{false};
  std::atomic<std::uint64_t> lost{0};  // samples that did not fit, silence in their place
  std::atomic<std::uint64_t> silent{0};   // time nothing was delivered, silence in its place
  std::atomic<std::uint64_t> leading{0};  // of that, the time before the first sample

 private:
  struct Gap {
    std::uint64_t at = 0;  // the samples pushed before it
    std::uint64_t count = 0;
  };

  const Gap* next_gap() const {
    const std::size_t head = gap_head_.load(std::memory_order_relaxed);
    return head == gap_tail_.load(std::memory_order_acquire) ? nullptr : &gaps_[head];
  }

  std::unique_ptr<float[]> slots_;
  std::atomic<std::size_t> head_{0};
  std::atomic<std::size_t> tail_{0};
  std::array<Gap, capacity_gaps + 1> gaps_{};
  std::atomic<std::size_t> gap_head_{0};
  std::atomic<std::size_t> gap_tail_{0};
  TimeLine line_;                   // producer's
  std::uint64_t pushed_ = 0;        // producer's
  std::uint64_t popped_ = 0;        // consumer's
  std::uint64_t silence_left_ = 0;  // consumer's
};

}  // namespace orvane::capture
