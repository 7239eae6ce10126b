// The tray calendar's refresh slot and thread.
#include "orvane/desktop_calendar/tray_calendar_refresh.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "orvane/base/util/never_destroyed.hpp"

namespace orvane::desktop_calendar::calendar_feed {

std::uint64_t RefreshSlot::request(std::uint8_t level) {
  // Past 1 a level would read as "none pending" and the request would be lost.
  level = std::min<std::uint8_t>(level, 1);
  std::uint64_t ticket = 0;
  {
    const std::lock_guard lock(mutex_);
    if (pending_ == no_level || pending_ < level) pending_ = level;
    // A running refresh may have read the calendar before this request: the one after
    // it is the first that covers it.
    ticket = generation_ + (in_progress_ ? 1 : 0) + 1;
  }
  changed_.notify_all();
  return ticket;
}

void RefreshSlot::request_if_idle() {
  {
    const std::lock_guard lock(mutex_);
    if (pending_ == no_level) pending_ = 0;
  }
  changed_.notify_all();
}

bool RefreshSlot::wait_for(std::uint64_t ticket, std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return generation_ >= ticket; });
}

std::uint64_t RefreshSlot::generation() const {
  const std::lock_guard lock(mutex_);
  return generation_;
}

std::uint8_t RefreshSlot::begin(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return pending_ != no_level; });
  const std::uint8_t level = pending_;
  pending_ = no_level;
  in_progress_ = true;
  return level;
}

void RefreshSlot::finish() {
  {
    const std::lock_guard lock(mutex_);
    in_progress_ = false;
    ++generation_;
  }
  changed_.notify_all();
}

RefreshSlot& process_refresh_slot() {
  // Never destroyed: the detached refresh thread may still wait on it while the process
  // exits, and destroying a condition variable someone waits on never returns.
  static base::util::NeverDestroyed<RefreshSlot> slot;
  return *slot;
}

std::uint64_t wake_calendar_watch(std::uint8_t level) { return process_refresh_slot().request(level); }

std::atomic<std::uint64_t>& calendar_change_count() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

void note_calendar_change() {
  calendar_change_count().fetch_add(1);
  process_refresh_slot().request_if_idle();
}

void run_refresh_loop(RefreshSlot& slot, const TrayRefresh& refresh, std::chrono::nanoseconds first_delay,
                      const std::function<bool()>& keep_going) {
  // sleep_for resumes after a signal until the whole time has passed.
  std::this_thread::sleep_for(first_delay);
  std::chrono::nanoseconds delay{0};
  do {
    const auto deadline = std::chrono::steady_clock::now() + delay;
    const std::uint8_t level = slot.begin(deadline);
    delay = refresh(level);
    slot.finish();
  } while (keep_going());
}

}  // namespace orvane::desktop_calendar::calendar_feed

namespace orvane::desktop_calendar::main {

void tray_calendar_refresh_loop(const calendar_feed::TrayRefresh& refresh) {
  calendar_feed::run_refresh_loop(calendar_feed::process_refresh_slot(), refresh, std::chrono::seconds(3),
                                  [] { return true; });
  std::abort();  // the loop above never ends
}

}  // namespace orvane::desktop_calendar::main
