// A note's mutation lock never waits: a busy lock reads as a concurrent modification.
// Steps that lose nothing by trying again (each try re-reads the note) retry for as
// long as a rewrite waits, so a section edit at the wrong moment does not fail them.
#pragma once

#include <chrono>
#include <thread>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::note {

inline constexpr std::chrono::seconds busy_lock_patience{5};

// `attempt()` returns std::expected<T, MarkdownError>; retried while it reports a
// concurrent modification and the wait has not run out.
template <class Attempt>
auto retry_while_busy(Attempt attempt, std::chrono::milliseconds wait = busy_lock_patience) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto result = attempt();
    if (result || !std::holds_alternative<MarkdownError::ConcurrentModification>(result.error().value) ||
        std::chrono::steady_clock::now() >= deadline)
      return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace orvane::note
