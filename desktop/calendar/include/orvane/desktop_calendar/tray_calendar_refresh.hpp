// The tray calendar's refresh thread and the slot through which anyone asks it for a
// refresh: the highest level asked since the last refresh began wins, requests never
// wait for a running refresh, and a caller can wait for the refresh that covers its
// request (its ticket).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace orvane::desktop_calendar::calendar_feed {

// Refresh levels: 0 ordinary, 1 forced (the calendar sources are re-read); `no_level`
// when none is pending or the timer, not a request, started the refresh.
inline constexpr std::uint8_t no_level = 2;

class RefreshSlot {
 public:
  // Asks for a refresh at `level` (0, or 1 and above: forced) and wakes the thread;
  // answers the ticket, the generation at which a refresh begun after this request has
  // finished.
  std::uint64_t request(std::uint8_t level);
  // The calendar watch's request: level 0, only when nothing is pending.
  void request_if_idle();
  // Waits until the generation reaches `ticket` or `timeout` passes; whether it did.
  bool wait_for(std::uint64_t ticket, std::chrono::nanoseconds timeout);
  std::uint64_t generation() const;

  // The thread's side. Waits until a request arrives or `deadline` passes and marks a
  // refresh in progress; answers the level taken (`no_level` at the deadline).
  std::uint8_t begin(std::chrono::steady_clock::time_point deadline);
  // Marks the refresh finished: one more generation, every waiter woken.
  void finish();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint8_t pending_ = no_level;
  bool in_progress_ = false;
  std::uint64_t generation_ = 0;
};

// The process's slot.
RefreshSlot& process_refresh_slot();

// `calendar_feed::wake_calendar_watch` over the process's slot.
std::uint64_t wake_calendar_watch(std::uint8_t level);

// The system calendar's changes the calendar watch reported since start.
std::atomic<std::uint64_t>& calendar_change_count();
// One such change: counted first, then an ordinary refresh asked of the process's slot
// unless one is pending already.
void note_calendar_change();

// One refresh given the level taken; answers the delay until the next timed one.
using TrayRefresh = std::function<std::chrono::nanoseconds(std::uint8_t level)>;

// The refresh thread's loop: the first refresh `first_delay` after it starts, then each
// after the delay the last one answered or as soon as a request arrives. Runs while
// `keep_going` answers true (checked after each refresh; the program's never says no).
void run_refresh_loop(RefreshSlot& slot, const TrayRefresh& refresh, std::chrono::nanoseconds first_delay,
                      const std::function<bool()>& keep_going);

}  // namespace orvane::desktop_calendar::calendar_feed

namespace orvane::desktop_calendar::main {

// The thread body the set-up starts: the loop over the process's slot, first refresh
// 3 s after start; never returns.
[[noreturn]] void tray_calendar_refresh_loop(const calendar_feed::TrayRefresh& refresh);

}  // namespace orvane::desktop_calendar::main
