// The bounded single-producer, single-consumer queue of samples between a capture
// stream's callback and the WAV writer: lock-free and never blocking either side. A
// full queue is reported through `overflowed`, never waited on.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>

namespace orvane::capture {

class CaptureQueue {
 public:
  // 10 s of 16 kHz audio.
  static constexpr std::size_t capacity_samples = 160'000;

  CaptureQueue() : slots_(std::make_unique<float[]>(capacity_samples + 1)) {}

  // Producer side: false when the queue is full (nothing is stored).
  bool push(float sample) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t next = (tail + 1) % (capacity_samples + 1);
    if (next == head_.load(std::memory_order_acquire)) return false;
    slots_[tail] = sample;
    tail_.store(next, std::memory_order_release);
    return true;
  }

  // Consumer side: takes up to out.size() samples; how many were taken.
  std::size_t pop(std::span<float> out) {
    std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    std::size_t n = 0;
    while (n < out.size() && head != tail) {
      out[n++] = slots_[head];
      head = (head + 1) % (capacity_samples + 1);
    }
    head_.store(head, std::memory_order_release);
    return n;
  }

  std::atomic<bool> closed{false};
  std::atomic<bool> overflowed{false};

 private:
  std::unique_ptr<float[]> slots_;
  std::atomic<std::size_t> head_{0};
  std::atomic<std::size_t> tail_{0};
};

}  // namespace orvane::capture
