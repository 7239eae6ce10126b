#include "orvane/base/util/late_threads.hpp"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>

#include "orvane/base/util/never_destroyed.hpp"

namespace orvane::base::util::late_threads {

namespace {

// Never destroyed: a ticket may end while the program's exit runs.
struct Held {
  std::mutex mutex;
  std::condition_variable ended;
  std::map<std::uint64_t, std::optional<Clock::time_point>> tickets;
  std::uint64_t next = 1;
};

Held& tickets() {
  static NeverDestroyed<Held> held;
  return *held;
}

}  // namespace

void Ticket::end() {
  if (id_ == 0) return;
  Held& h = tickets();
  {
    std::lock_guard lock(h.mutex);
    h.tickets.erase(std::exchange(id_, 0));
  }
  h.ended.notify_all();
}

Ticket take(std::optional<Clock::time_point> until) {
  Held& h = tickets();
  std::lock_guard lock(h.mutex);
  const std::uint64_t id = h.next++;
  h.tickets.emplace(id, until);
  return Ticket(id);
}

std::size_t held() {
  Held& h = tickets();
  std::lock_guard lock(h.mutex);
  return h.tickets.size();
}

bool settle() {
  Held& h = tickets();
  const auto graced = Clock::now() + grace;
  std::unique_lock lock(h.mutex);
  for (;;) {
    if (h.tickets.empty()) return true;
    auto until = graced;
    for (const auto& [id, named] : h.tickets)
      if (named && *named > until) until = *named;
    if (Clock::now() >= until) return false;
    h.ended.wait_until(lock, until);
  }
}

int end_program(int code) {
  if (settle()) return code;
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::quick_exit(code);
}

}  // namespace orvane::base::util::late_threads
