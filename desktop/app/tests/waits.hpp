// How a program test waits: for what it watches, never for a fixed time, with deadlines
// a machine busy with the whole suite meets.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace orvane::desktop_app::testing {

// Waits for `done` with a deadline a busy machine meets (WebKit starts slowly there).
template <class P>
bool wait_for(P done, std::chrono::seconds limit = std::chrono::seconds(90)) {
  // Asked once a round: a `done` that takes a screenshot or reads a pipe answers for
  // what it saw, not for a second look.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Acts, then waits for what the act brings: `act` once, then `done` until it holds, and
// `act` again only when a patience has passed without it (10 s, doubling each time), so a
// busy machine still drawing the last answer is not asked again over it; false once
// `limit` passes. For an act a lost event may need again: a click a window not yet
// mapped did not take, a menu entry clicked before the program bound it.
template <class A, class P>
bool act_until(A act, P done, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::seconds patience(10);
  for (;;) {
    act();
    const auto again = std::min(deadline, std::chrono::steady_clock::now() + patience);
    while (std::chrono::steady_clock::now() < again) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (std::chrono::steady_clock::now() >= deadline) return done();
    patience *= 2;
  }
}

}  // namespace orvane::desktop_app::testing
