// The Google side of the calendar loop: the retry a failed Google refresh schedules for
// 2, 5 or 15 s later, dropped when the calendar settings changed meanwhile, and the
// one-time warm-up at start. The refresh and the warm-up come in through
// `GoogleRefreshServices`; a member left unset is a part this build does not have yet,
// and what would call it does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace orvane::desktop_calendar::google_calendar {

struct GoogleRefreshServices {
  // The calendar settings' generation, moved by every settings change.
  std::function<std::uint64_t()> settings_generation;
  // An on-demand Google refresh, waited for; its outcome is not the retry's business.
  std::function<void()> refresh_google_now;
  // Loads the saved calendar feed and runs one Google refresh.
  std::function<void()> startup_warmup;
};

// The retry itself, on the calling thread: sleeps `delay`, then refreshes when the
// generation still is `generation`.
void run_delayed_retry(const GoogleRefreshServices& services, std::chrono::nanoseconds delay,
                       std::uint64_t generation);

// `run_delayed_retry` on a thread of its own; returns at once.
void schedule_delayed_retry(const GoogleRefreshServices& services, std::chrono::nanoseconds delay,
                            std::uint64_t generation);

// Runs the warm-up once on a thread of its own. Returns at once.
void spawn_refresh_loop(const GoogleRefreshServices& services);

}  // namespace orvane::desktop_calendar::google_calendar
