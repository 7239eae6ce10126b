// A meeting change's file work on the blocking pool, awaited by the command's task. The
// work shares the change slot's claim, so the slot stays taken until the work has ended,
// on every path, even when the task stopped waiting for it.
#pragma once

#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_state/library_paths.hpp"

namespace orvane::desktop_library::commands {

using SharedClaim = std::shared_ptr<desktop_state::commands::ResummarizeGuard>;

// The work's result, or why it could not be joined (what it threw). Without a pool the
// work runs on this thread.
template <class F>
std::expected<std::invoke_result_t<F&>, std::string> await_claimed_work(desktop_dispatch::TaskRuntime* pool,
                                                                        SharedClaim claim, F work) {
  auto claimed = [claim = std::move(claim), work = std::move(work)]() mutable {
    const SharedClaim held = std::exchange(claim, nullptr);
    return work();
  };
  try {
    if (pool != nullptr) return pool->blocking(std::move(claimed)).get();
    return claimed();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace orvane::desktop_library::commands
