// The recorder's one worker thread: sample buffers, the monitor tick and the stem close
// run on it in order, so the stem writers and the per-source state need no lock. Audio
// is bounded (about 10 s queued); the sound server's thread never waits on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orvane::sysrec {

class SerialQueue {
 public:
  explicit SerialQueue(double audio_limit_seconds = 10.0);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> task);
  // False (and nothing queued) when the audio already waiting would pass the limit.
  bool post_audio(std::function<void()> task, double seconds);
  // Runs the task on the worker and waits for it (inline when called from the worker).
  void run_sync(const std::function<void()>& task);
  // Runs `tick` on the worker every `interval`, the first time at once.
  void set_tick(std::chrono::milliseconds interval, std::function<void()> tick);
  bool on_worker() const { return std::this_thread::get_id() == worker_.get_id(); }

 private:
  struct Task {
    std::function<void()> run;
    double seconds = 0;
  };
  void loop();

  const double audio_limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  double queued_seconds_ = 0;
  std::function<void()> tick_;
  std::chrono::milliseconds interval_{0};
  std::chrono::steady_clock::time_point next_tick_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace orvane::sysrec
