// The delayed Google retry and the start-up warm-up, each on a detached thread: neither
// has anyone to report to.
#include "orvane/desktop_calendar/google_refresh_loop.hpp"

#include <thread>

namespace orvane::desktop_calendar::google_calendar {

void run_delayed_retry(const GoogleRefreshServices& services, std::chrono::nanoseconds delay,
                       std::uint64_t generation) {
  if (!services.refresh_google_now || !services.settings_generation) return;
  // sleep_for resumes after a signal until the whole delay has passed.
  if (delay > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(delay);
  // A settings change since makes this a retry for settings that are gone.
  if (services.settings_generation() == generation) services.refresh_google_now();
}

void schedule_delayed_retry(const GoogleRefreshServices& services, std::chrono::nanoseconds delay,
                            std::uint64_t generation) {
  if (!services.refresh_google_now || !services.settings_generation) return;
  std::thread([services, delay, generation] { run_delayed_retry(services, delay, generation); }).detach();
}

void spawn_refresh_loop(const GoogleRefreshServices& services) {
  if (!services.startup_warmup) return;
  std::thread(services.startup_warmup).detach();
}

}  // namespace orvane::desktop_calendar::google_calendar
