#include "serial_queue.hpp"

#include <future>

namespace orvane::sysrec {

SerialQueue::SerialQueue(double audio_limit_seconds) : audio_limit_(audio_limit_seconds) {
  worker_ = std::thread([this] { loop(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void SerialQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back({std::move(task), 0});
  }
  wake_.notify_one();
}

bool SerialQueue::post_audio(std::function<void()> task, double seconds) {
  {
    std::lock_guard lock(mutex_);
    if (queued_seconds_ + seconds > audio_limit_) return false;
    queued_seconds_ += seconds;
    tasks_.push_back({std::move(task), seconds});
  }
  wake_.notify_one();
  return true;
}

void SerialQueue::run_sync(const std::function<void()>& task) {
  if (on_worker()) {
    task();
    return;
  }
  std::promise<void> done;
  post([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

void SerialQueue::set_tick(std::chrono::milliseconds interval, std::function<void()> tick) {
  {
    std::lock_guard lock(mutex_);
    tick_ = std::move(tick);
    interval_ = interval;
    next_tick_ = std::chrono::steady_clock::now();
  }
  wake_.notify_one();
}

void SerialQueue::loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (tick_ && std::chrono::steady_clock::now() >= next_tick_) {
      next_tick_ += interval_;
      // A worker that fell behind does not run the missed ticks back to back.
      if (next_tick_ < std::chrono::steady_clock::now()) next_tick_ = std::chrono::steady_clock::now() + interval_;
      auto tick = tick_;
      lock.unlock();
      tick();
      lock.lock();
      continue;
    }
    if (!tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task.run();
      lock.lock();
      queued_seconds_ -= task.seconds;
      if (queued_seconds_ < 0) queued_seconds_ = 0;
      continue;
    }
    if (stopping_) return;
    if (tick_) {
      wake_.wait_until(lock, next_tick_);
    } else {
      wake_.wait(lock);
    }
  }
}

}  // namespace orvane::sysrec
