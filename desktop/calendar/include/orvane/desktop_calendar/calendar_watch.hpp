// The calendar watch: keeps `pellum-calsnap --watch` running while the system calendar
// is an enabled source and turns every change it reports into a calendar refresh
// request. The helper's first line only says it is watching; each later line is a
// change. A helper that ends is started again after a back-off (5, 10, 20, 40, then
// 60 s), or after 60 s when it said it has no full calendar access (exit status 2).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "orvane/base/json/record.hpp"
#include "orvane/calendar/helper.hpp"

namespace orvane::desktop_calendar::calendar_watch {

// What the watch reaches; the defaults are the program's.
struct WatchServices {
  // The helper with "--watch"; none while the system calendar is off or no helper exists.
  std::function<std::optional<calendar::HelperCommand>()> watch_command = calendar::macos_watch_command;
  // One change the helper reported.
  std::function<void()> note_change;
  // The `calendar_watch` log step's extra fields.
  std::function<void(const nlohmann::json& extra)> log_step;
  // Whole-second sleeps that run their full length.
  std::function<void(std::chrono::seconds)> sleep;
  // How long a silent helper runs before the watch checks it is still wanted.
  std::chrono::nanoseconds idle_check = std::chrono::seconds(15);
};

// The program's services: the process's refresh slot, the step log, thread sleeps.
WatchServices process_watch_services();

// The back-off after `failures` consecutive failed runs: min(5 × 2^min(failures, 4), 60) s.
std::chrono::seconds backoff_delay(std::uint32_t failures);

// One turn: waits for a watch command (15 s) or runs the helper until it ends or is no
// longer wanted, then sleeps its back-off; `failures` counts the runs that ended without
// a line since the last one that spoke (saturating).
void watch_once(const WatchServices& services, std::uint32_t& failures);

// The thread body: turns forever.
[[noreturn]] void calendar_watch_loop(const WatchServices& services);

}  // namespace orvane::desktop_calendar::calendar_watch
