#include "lifecycle.hpp"

namespace orvane::sysrec {
namespace {
constexpr double kAttemptWindow = 60.0;
constexpr std::size_t kAttemptsPerWindow = 3;
constexpr std::int64_t kAttemptsPerRun = 64;
}  // namespace

bool CaptureLifecycle::requestStop() {
  std::lock_guard guard(lock_);
  if (stopRequested_) return false;
  stopRequested_ = true;
  return true;
}

bool CaptureLifecycle::markInterrupted() {
  std::lock_guard guard(lock_);
  if (stopRequested_ || interrupted_) return false;
  interrupted_ = true;
  return true;
}

bool CaptureLifecycle::isStopRequested() const {
  std::lock_guard guard(lock_);
  return stopRequested_;
}

bool CaptureLifecycle::isRecovering() const {
  std::lock_guard guard(lock_);
  return recovering_;
}

bool CaptureLifecycle::beginRecovery() {
  std::lock_guard guard(lock_);
  if (stopRequested_ || recovering_ || failed_) return false;
  interrupted_ = true;
  recovering_ = true;
  return true;
}

std::optional<std::int64_t> CaptureLifecycle::nextAttempt(double now) {
  std::lock_guard guard(lock_);
  if (stopRequested_ || !recovering_) return std::nullopt;
  while (!recentAttempts_.empty() && now - recentAttempts_.front() >= kAttemptWindow) recentAttempts_.pop_front();
  if (recentAttempts_.size() < kAttemptsPerWindow && attempt_ < kAttemptsPerRun) {
    recentAttempts_.push_back(now);
    return ++attempt_;
  }
  recovering_ = false;
  failed_ = true;
  return std::nullopt;
}

bool CaptureLifecycle::isCurrentAttempt(std::int64_t attempt) const {
  std::lock_guard guard(lock_);
  return !stopRequested_ && recovering_ && attempt == attempt_;
}

bool CaptureLifecycle::finishRecovery(std::int64_t attempt) {
  std::lock_guard guard(lock_);
  if (stopRequested_ || !recovering_ || attempt != attempt_) return false;
  recovering_ = false;
  interrupted_ = false;
  return true;
}

void CaptureLifecycle::markFailed() {
  std::lock_guard guard(lock_);
  failed_ = true;
  recovering_ = false;
  interrupted_ = true;
}

int CaptureLifecycle::exitStatus() const {
  std::lock_guard guard(lock_);
  return stopRequested_ && !interrupted_ && !failed_ ? 0 : 1;
}

}  // namespace orvane::sysrec
