// `WindowShell::on_main`: runs a job on the main thread and waits for its answer, or
// runs it at once on the main thread. Shared by the shell's source files.
#pragma once

#include <future>
#include <string>

#include "main_queue.hpp"
#include "orvane/storage/native_guard.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {

template <class F>
auto WindowShell::on_main(F f) const -> decltype(f()) {
  using R = decltype(f());
  if (storage::native_guard::on_main_thread()) return f();
  std::promise<R> promise;
  auto result = promise.get_future();
  MainQueue::instance().push([f = std::move(f), promise = std::move(promise)]() mutable { promise.set_value(f()); });
  try {
    return result.get();
  } catch (const std::future_error&) {
    if constexpr (requires { R(desktop_state::desktop_error(std::string())); })
      return desktop_state::desktop_error("the window shell has stopped");
    else
      return R();
  }
}

}  // namespace orvane::desktop_shell
