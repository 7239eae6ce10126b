// The shared read of the system calendar: readers that want a fresh snapshot for the
// same read key join one read instead of starting their own, a read for an older key
// never replaces the snapshot of a newer one, and each stored snapshot is handed out as
// new once. The snapshot type and the blocking job that makes one come from the reader.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace orvane::desktop_state::calendar_feed {

// The key a platform read is made for: the low 32 bits of the calendar settings'
// generation above the low 32 bits of the system calendar's change count, both taken
// when the reader asks. A new key: the settings or the calendar changed since.
inline std::uint64_t platform_read_key(std::uint64_t settings_generation, std::uint64_t change_count) {
  return (settings_generation & 0xffff'ffffu) << 32 | (change_count & 0xffff'ffffu);
}

template <class Snapshot>
class PlatformReadSlot {
 public:
  using Shared = std::shared_ptr<const Snapshot>;
  using Read = std::shared_future<Shared>;
  // The blocking job; none when it failed.
  using Job = std::function<std::optional<Snapshot>()>;

  struct Joined {
    Read read;
    // Set when this call started the read: the caller runs it to its end (on a thread of
    // its own), even when every waiter gives up.
    std::function<void()> run;
  };

  explicit PlatformReadSlot(Job job) : job_(std::move(job)) {}

  // The read in flight for `key`, else a new one (an older one goes on for whoever waits
  // on it).
  Joined join_or_start(std::uint64_t key) {
    const std::lock_guard lock(flight_mutex_);
    if (flight_ && flight_->key == key) return {flight_->read, nullptr};
    const std::uint64_t attempt = next_attempt();
    auto task = std::make_shared<std::packaged_task<Shared()>>([this, key, attempt] { return read(key, attempt); });
    flight_ = Flight{key, attempt, task->get_future().share()};
    return {flight_->read, [task] { (*task)(); }};
  }

  // The stored snapshot when it was made for `key` and nobody took it as new yet; taking
  // it marks it read.
  Shared take(std::uint64_t key) {
    const std::lock_guard lock(latest_mutex_);
    if (!unread_ || latest_key_ != key) return nullptr;
    unread_ = false;
    return latest_;
  }
  // A reader that used a read's own snapshot has seen the stored one.
  void mark_read() {
    const std::lock_guard lock(latest_mutex_);
    unread_ = false;
  }
  // The stored snapshot whatever its key; none before the first good read.
  Shared latest() const {
    const std::lock_guard lock(latest_mutex_);
    return latest_;
  }

 private:
  struct Flight {
    std::uint64_t key = 0;
    std::uint64_t attempt = 0;
    Read read;
  };

  std::uint64_t next_attempt() {
    const std::lock_guard lock(attempt_mutex_);
    return ++attempts_;
  }

  Shared read(std::uint64_t key, std::uint64_t attempt) {
    Shared made;
    try {
      if (auto snapshot = job_()) made = std::make_shared<const Snapshot>(std::move(*snapshot));
    } catch (...) {
      // A failed job yields nothing and the stored snapshot stays.
    }
    if (made) {
      const std::lock_guard lock(latest_mutex_);
      if (!latest_ || key >= latest_key_) {
        latest_key_ = key;
        latest_ = made;
        unread_ = true;
      }
    }
    {
      const std::lock_guard lock(flight_mutex_);
      // A newer read started meanwhile stays in flight.
      if (flight_ && flight_->attempt == attempt) flight_.reset();
    }
    return made;
  }

  Job job_;
  std::mutex attempt_mutex_;
  std::uint64_t attempts_ = 0;
  std::mutex flight_mutex_;
  std::optional<Flight> flight_;
  mutable std::mutex latest_mutex_;
  std::uint64_t latest_key_ = 0;
  Shared latest_;
  bool unread_ = false;
};

}  // namespace orvane::desktop_state::calendar_feed
