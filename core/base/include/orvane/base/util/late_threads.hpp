// Threads an owner may stop waiting for: a worker its owner gave a bounded wait and
// then went on without (a child that will not end, a transcription past its budget, a
// delivery on its retry schedule). Each runs under a ticket, and the program's end is
// their last owner: it waits for them for as long as their tickets allow, and a
// program that still has one at work after that ends without destroying any static, so
// no such thread reads what the end destroys. A thread parked for the life of the
// process (a signal taker in sigwait) takes no ticket: it reaches only what is never
// destroyed (util/never_destroyed.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>

namespace orvane::base::util::late_threads {

using Clock = std::chrono::steady_clock;

// How long the program's end waits for a ticket that names no moment of its own.
inline constexpr std::chrono::milliseconds grace{500};

// Held by one thread for as long as it runs; ending it, or dropping it, lets the
// program's end go on without it.
class Ticket {
 public:
  Ticket() = default;
  Ticket(Ticket&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  Ticket& operator=(Ticket&& other) noexcept {
    if (this != &other) {
      end();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  ~Ticket() { end(); }
  void end();

 private:
  friend Ticket take(std::optional<Clock::time_point> until);
  explicit Ticket(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

// A ticket for a thread about to start (taken first, so that one which has not begun
// yet counts too). The program's end waits for it until `until`, or for the grace.
[[nodiscard]] Ticket take(std::optional<Clock::time_point> until = std::nullopt);

// `body` as what a thread runs under a ticket, which ends once the body has returned
// and all it held is gone: for a thread its owner joins when it ends in time and lets
// go of otherwise.
template <class Body>
auto under_ticket(Body body, std::optional<Clock::time_point> until = std::nullopt) {
  return [ticket = take(until), body = std::optional<Body>(std::move(body))]() mutable {
    (*body)();
    body.reset();
    ticket.end();
  };
}

// Starts `body` on a thread nobody joins, under a ticket. Throws std::system_error as
// std::thread does.
template <class Body>
void start(Body body, std::optional<Clock::time_point> until = std::nullopt) {
  std::thread(under_ticket(std::move(body), until)).detach();
}

// Tickets held now.
std::size_t held();

// Waits while a ticket is held, until the latest moment a held ticket allows (the
// grace for those that name none); true once none is held.
bool settle();

// The end of a program's main, which returns what this returns: `code`, once settle()
// saw every ticket end. With a thread still at work, the process ends here with
// `code` instead, once what it wrote is out, destroying nothing.
int end_program(int code);

}  // namespace orvane::base::util::late_threads
