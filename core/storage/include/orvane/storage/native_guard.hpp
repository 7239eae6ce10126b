// The guard around desktop-platform calls made from background threads: a fault
// inside the call (on Linux, any C++ exception) stops at the guard, is recorded in the
// diagnostic trace and the step log, and comes back as an ordinary error.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace orvane::storage::native_guard {

// ObjcException exists for the stored form only: Linux has no Objective-C runtime.
enum class NativeFaultKind { ObjcException, Panic };

// "objc_exception" or "panic".
std::string_view kind_name(NativeFaultKind kind);

struct NativeFault {
  std::string message;
  std::string step;
  std::string call;
  NativeFaultKind kind = NativeFaultKind::Panic;

  // "{step} failed in {call} ({kind}): {message}"
  std::string summary() const;
};

// The text of a caught exception: what() for standard exceptions, the text of a
// thrown string, else "non-string panic payload".
std::string panic_message(const std::exception_ptr& payload);

// Logs the fault at error level and appends a "native_fault" line to the step log.
void record(const NativeFault& fault);

// Runs `call_fn`; returns its result, or the fault when it threw.
template <class F>
std::expected<std::invoke_result_t<F>, NativeFault> call_guarded(std::string_view step, std::string_view call,
                                                                 F&& call_fn) {
  using R = std::invoke_result_t<F>;
  std::exception_ptr caught;
  try {
    if constexpr (std::is_void_v<R>) {
      std::invoke(std::forward<F>(call_fn));
      return {};
    } else {
      return std::invoke(std::forward<F>(call_fn));
    }
  } catch (...) {
    caught = std::current_exception();
  }
  NativeFault fault{panic_message(caught), std::string(step), std::string(call), NativeFaultKind::Panic};
  record(fault);
  return std::unexpected(std::move(fault));
}

}  // namespace orvane::storage::native_guard
