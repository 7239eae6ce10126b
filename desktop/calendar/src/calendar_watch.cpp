// The calendar watch thread over the calendar helper's watch mode.
#include "orvane/desktop_calendar/calendar_watch.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "orvane/base/logging.hpp"
#include "orvane/desktop_calendar/tray_calendar_refresh.hpp"
#include "orvane/desktop_state/line_child.hpp"

namespace orvane::desktop_calendar::calendar_watch {

namespace {

using namespace std::chrono_literals;

// The helper prints "watching" and "changed"; a longer line is not the helper speaking.
constexpr std::size_t line_limit = 64 * 1024;
constexpr auto no_command_wait = 15s;
constexpr auto no_access_wait = 60s;
// calsnap's answer when full calendar access is not granted.
constexpr int no_access_status = 2;

struct Run {
  bool spoke = false;  // at least one line since the spawn
  std::optional<int> status;
};

// The message loop: lines until the output ends or the system calendar is no longer
// watched.
Run follow(const WatchServices& services, const desktop_state::LineChild& child) {
  Run run;
  for (;;) {
    const auto next = child.lines->next(services.idle_check);
    if (std::holds_alternative<std::string>(next)) {
      if (!run.spoke)
        services.log_step({{"state", "watching"}});
      else
        services.note_change();
      run.spoke = true;
      continue;
    }
    if (std::holds_alternative<desktop_state::LineQueue::Closed>(next)) break;
    // Silence is no failure: only whether the helper is still wanted is checked.
    if (!services.watch_command()) break;
  }
  child.lines->abandon();
  run.status = desktop_state::kill_and_reap(child.pid);
  ::close(child.input);
  return run;
}

}  // namespace

WatchServices process_watch_services() {
  WatchServices s;
  s.note_change = [] { calendar_feed::note_calendar_change(); };
  s.log_step = [](const nlohmann::json& extra) { base::logging::log_step("calendar_watch", "", 0, extra); };
  // sleep_for resumes after a signal until the whole time has passed.
  s.sleep = [](std::chrono::seconds duration) { std::this_thread::sleep_for(duration); };
  return s;
}

std::chrono::seconds backoff_delay(std::uint32_t failures) {
  return std::min(std::chrono::seconds(5 << std::min<std::uint32_t>(failures, 4)), 60s);
}

void watch_once(const WatchServices& services, std::uint32_t& failures) {
  const auto backoff = [&] {
    services.sleep(backoff_delay(failures));
    if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
  };
  const auto command = services.watch_command();
  if (!command) {
    services.sleep(no_command_wait);
    return;
  }
  const auto child = desktop_state::spawn_line_child(command->program, command->arguments, line_limit);
  if (!child) {
    backoff();
    return;
  }
  const Run run = follow(services, *child);
  if (run.spoke) failures = 0;
  const bool exited = run.status && WIFEXITED(*run.status);
  services.log_step({{"state", "stopped"},
                     {"code", exited ? nlohmann::json(WEXITSTATUS(*run.status)) : nlohmann::json(nullptr)}});
  if (exited && WEXITSTATUS(*run.status) == no_access_status)
    services.sleep(no_access_wait);
  else
    backoff();
}

void calendar_watch_loop(const WatchServices& services) {
  std::uint32_t failures = 0;
  for (;;) watch_once(services, failures);
}

}  // namespace orvane::desktop_calendar::calendar_watch
