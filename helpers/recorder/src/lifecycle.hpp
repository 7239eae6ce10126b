// The capture's stop, interruption, recovery and failure flags with the bookkeeping of
// recovery attempts (at most 3 within any 60 s, 64 in a run), behind one lock. Every
// part of the recorder asks it before acting; the exit status is read from it. No
// operation blocks or calls out, so it may be called while the recorder's state lock
// is held (never the reverse).
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>

namespace orvane::sysrec {

class CaptureLifecycle {
 public:
  bool requestStop();
  bool markInterrupted();
  bool isStopRequested() const;
  bool isRecovering() const;
  bool beginRecovery();
  // The next recovery attempt number at uptime `now`, or nothing (retry limit: the
  // capture is then failed; or no recovery in progress; or stopped).
  std::optional<std::int64_t> nextAttempt(double now);
  bool isCurrentAttempt(std::int64_t attempt) const;
  bool finishRecovery(std::int64_t attempt);
  void markFailed();
  int exitStatus() const;

 private:
  mutable std::mutex lock_;
  bool stopRequested_ = false;
  bool interrupted_ = false;
  bool recovering_ = false;
  bool failed_ = false;
  std::int64_t attempt_ = 0;
  std::deque<double> recentAttempts_;
};

// The movie of one recorded segment and where its audio begins on the capture's time
// line (seconds after the origin).
struct CaptureMediaPart {
  std::filesystem::path url;
  double offset = 0;
};

}  // namespace orvane::sysrec
