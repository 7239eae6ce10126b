// The one queue between the coach's threads: bounded, many senders, one or more
// receivers. Sending never waits (a full queue refuses the message, the sender decides
// what that loss means); receiving may wait, with or without a limit. Closing wakes
// every waiting receiver, refuses further sends and lets receivers take what is left,
// so a lane whose stop message did not fit still ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane::copilot_coach {

enum class SendResult : std::uint8_t { Sent, Full, Closed };

template <class T>
class BoundedQueue {
 public:
  // `capacity` 0 is taken as 1.
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  std::size_t capacity() const { return capacity_; }

  SendResult try_send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return SendResult::Closed;
      if (items_.size() >= capacity_) return SendResult::Full;
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
    return SendResult::Sent;
  }

  // The oldest message, never waiting.
  std::optional<T> try_recv() {
    std::lock_guard lock(mutex_);
    return take_locked();
  }

  // Waits until a message arrives or the queue is closed and empty (then none).
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty() || closed_; });
    return take_locked();
  }

  // As `recv`, giving up after `limit` (none then).
  std::optional<T> recv_for(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, limit, [&] { return !items_.empty() || closed_; });
    return take_locked();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // Closed and nothing left to take.
  bool finished() const {
    std::lock_guard lock(mutex_);
    return closed_ && items_.empty();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  std::optional<T> take_locked() {
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace orvane::copilot_coach
