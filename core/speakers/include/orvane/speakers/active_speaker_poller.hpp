// The thread that collects call-window evidence while a meeting is recorded: every
// 400 ms or more it reads the call application's windows, tracks who is shown
// speaking and appends each finished span to the recording's sidecar. A recording
// never depends on it; where call windows cannot be read, no poller starts.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "orvane/platform/call_windows.hpp"

namespace orvane::speakers::active_speaker_poller {

using Clock = std::chrono::steady_clock;

struct Completion;

class ActiveSpeakerPoller {
 public:
  // None when the platform is not trusted to read call windows (on Linux: the
  // accessibility bus is off) or the thread cannot start; the recording goes on
  // without evidence.
  static std::optional<ActiveSpeakerPoller> start(const std::filesystem::path& sidecar, Clock::time_point recording_start,
                                                  std::shared_ptr<std::atomic<bool>> recording_stop,
                                                  platform::Accessibility& ax = platform::system_accessibility());
  ActiveSpeakerPoller(ActiveSpeakerPoller&&) noexcept = default;
  ActiveSpeakerPoller& operator=(ActiveSpeakerPoller&&) noexcept = default;
  ~ActiveSpeakerPoller() { stop(); }

  // Asks the thread to stop and waits at most 500 ms for it; a thread still busy
  // (inside a slow reading) finishes on its own.
  void stop();

 private:
  ActiveSpeakerPoller(std::shared_ptr<std::atomic<bool>> own_stop, std::shared_ptr<Completion> done)
      : own_stop_(std::move(own_stop)), done_(std::move(done)) {}
  std::shared_ptr<std::atomic<bool>> own_stop_;
  std::shared_ptr<Completion> done_;
};

// The thread's body.
void run(const std::filesystem::path& sidecar, Clock::time_point recording_start, const std::atomic<bool>& own_stop,
         const std::atomic<bool>& recording_stop, platform::Accessibility& ax);

}  // namespace orvane::speakers::active_speaker_poller
