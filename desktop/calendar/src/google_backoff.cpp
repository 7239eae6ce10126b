// The process-wide pause after Google's slow-down answers.
#include "orvane/desktop_calendar/google_backoff.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

namespace orvane::desktop_calendar::google_calendar {
namespace {

struct Shared {
  std::mutex mutex;
  ApiBackoff backoff;
};

Shared& shared() {
  static Shared s;
  return s;
}

std::chrono::milliseconds wall_jitter() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since) % 1000;
}

}  // namespace

std::chrono::milliseconds backoff_delay(std::uint32_t slowdowns, std::chrono::milliseconds jitter) {
  const std::chrono::milliseconds base = std::chrono::seconds(1LL << std::min<std::uint32_t>(slowdowns, 6));
  return std::min<std::chrono::milliseconds>(base + jitter, std::chrono::seconds(64));
}

void ApiBackoff::record(bool slowed_down, Monotonic::time_point now, std::chrono::milliseconds jitter) {
  if (slowed_down) {
    if (slowdowns < std::numeric_limits<std::uint32_t>::max()) ++slowdowns;
    not_before = now + backoff_delay(slowdowns, jitter);
    return;
  }
  // A success inside the pause ends nothing: Google answers some requests while it
  // still wants fewer of them.
  if (not_before && now < *not_before) return;
  not_before.reset();
  slowdowns = 0;
}

bool ApiBackoff::active(Monotonic::time_point now) const { return not_before && now < *not_before; }

void record_api_outcome(bool slowed_down) {
  Shared& s = shared();
  const std::lock_guard lock(s.mutex);
  s.backoff.record(slowed_down, Monotonic::now(), wall_jitter());
}

bool api_backoff_active() {
  Shared& s = shared();
  const std::lock_guard lock(s.mutex);
  return s.backoff.active(Monotonic::now());
}

}  // namespace orvane::desktop_calendar::google_calendar
