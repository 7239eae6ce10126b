// A cloud command's blocking work (a request to the service, a wait, a read of the
// library) on the task runtime's blocking pool, or in the caller when there is none.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "orvane/desktop_accounts/cloud_session.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"

namespace orvane::desktop_accounts::cloud_account {

// The work's result; none when the job did not finish (it threw, or the runtime
// dropped it), which each command reports as "interrupted".
template <class F>
std::optional<std::invoke_result_t<F&>> on_blocking_pool(const CloudServices& services, F work) {
  desktop_dispatch::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
  try {
    if (pool != nullptr) return pool->blocking(std::move(work)).get();
    return work();
  } catch (const std::exception&) {
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace orvane::desktop_accounts::cloud_account
