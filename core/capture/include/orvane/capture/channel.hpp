// A bounded channel between threads: senders offer without waiting, the one receiver
// waits with a deadline. The channel ends for the receiver once every sender has said
// it is done and what was queued is drained; senders see a receiver that went away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace orvane::capture {

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity, std::size_t senders = 1) : capacity_(capacity), senders_(senders) {}

  // Queues the value unless the channel is full or its receiver is gone.
  bool try_send(T value) {
    std::lock_guard lock(mutex_);
    if (receiver_gone_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    ready_.notify_one();
    return true;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  // One sender is done; the last one ends the channel once it is drained.
  void sender_done() {
    std::lock_guard lock(mutex_);
    if (senders_ > 0) --senders_;
    ready_.notify_all();
  }
  void receiver_done() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    items_.clear();
  }

  enum class Status { Item, Empty, Ended };
  // Waits up to `timeout` for a value.
  Status receive(T& out, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !items_.empty() || senders_ == 0; });
    if (!items_.empty()) {
      out = std::move(items_.front());
      items_.pop_front();
      return Status::Item;
    }
    return senders_ == 0 ? Status::Ended : Status::Empty;
  }

  bool receiver_gone() const {
    std::lock_guard lock(mutex_);
    return receiver_gone_;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  std::size_t capacity_;
  std::size_t senders_;
  bool receiver_gone_ = false;
};

template <class T>
using ChannelPtr = std::shared_ptr<Channel<T>>;

}  // namespace orvane::capture
