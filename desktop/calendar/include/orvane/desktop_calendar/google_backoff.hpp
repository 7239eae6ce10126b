// The pause after Google asked Pellum to slow down: 2, 4, 8, 16, 32 and then 64 s after
// consecutive slow-downs, each with up to a second of jitter and never over 64 s. Only a
// success once the pause has passed ends it; reads check it before they start.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace orvane::desktop_calendar::google_calendar {

using Monotonic = std::chrono::steady_clock;

struct ApiBackoff {
  std::uint32_t slowdowns = 0;  // consecutive, saturating
  std::optional<Monotonic::time_point> not_before;

  // `jitter`: 0 to 999 ms.
  void record(bool slowed_down, Monotonic::time_point now, std::chrono::milliseconds jitter);
  bool active(Monotonic::time_point now) const;
};

// 2 to the power min(count, 6) seconds plus the jitter, at most 64 s.
std::chrono::milliseconds backoff_delay(std::uint32_t slowdowns, std::chrono::milliseconds jitter);

// The process's back-off; the jitter is the millisecond of the wall clock's second.
void record_api_outcome(bool slowed_down);
bool api_backoff_active();

}  // namespace orvane::desktop_calendar::google_calendar
