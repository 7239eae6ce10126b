// The guard around desktop-platform calls made from background threads: a fault
// inside the call (on Linux, any C++ exception) stops at the guard, is recorded in the
// diagnostic trace and the step log, and comes back as an ordinary error. The runner
// moves a guarded call onto the main thread when it touches this process, through a
// poster the window shell hands in, so this library never sees the toolkit.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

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

// ---- Main-thread runner ------------------------------------------------------------------

// Runs a job on the main thread after what is queued there. A poster that cannot run
// the job (the loop has ended) destroys it unrun.
using MainJob = std::move_only_function<void()>;
using MainPoster = std::function<void(MainJob)>;

// Where a call runs. By target process: on the calling thread when it touches another
// process (pid > 0, not ours), else on the main thread. Main thread always. By
// frontmost application: on the calling thread when another application is in front,
// else (ours, or unknown) on the main thread.
struct ByTargetProcess {
  pid_t pid = 0;
};
struct MainThreadAlways {};
struct ByFrontmostApplication {
  // The frontmost application's process id; none or <= 0 when it cannot be told.
  std::function<std::optional<pid_t>()> frontmost;
};
using Routing = std::variant<ByTargetProcess, MainThreadAlways, ByFrontmostApplication>;

// Whether the calling thread is the process's main thread (the one running the loop).
bool on_main_thread();

namespace detail {

// The caller's side of one main-thread job: the result slot, and whether the job is
// gone (run or dropped). The job's last copy going away wakes the caller.
template <class R>
struct MainSlot {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<std::expected<R, NativeFault>> result;
};

template <class R>
struct MainSignal {
  std::shared_ptr<MainSlot<R>> slot;
  explicit MainSignal(std::shared_ptr<MainSlot<R>> s) : slot(std::move(s)) {}
  // A moved-from signal is empty, so only the job's last home wakes the caller.
  MainSignal(MainSignal&&) noexcept = default;
  MainSignal& operator=(MainSignal&&) = delete;
  ~MainSignal() {
    if (!slot) return;
    {
      const std::lock_guard lock(slot->mutex);
      slot->done = true;
    }
    slot->done_cv.notify_all();
  }
};

template <class F>
decltype(auto) call_with_target(F& op, pid_t target) {
  if constexpr (std::is_invocable_v<F&, pid_t>)
    return std::invoke(op, target);
  else
    return std::invoke(op);
}

template <class F>
using target_result_t = decltype(call_with_target(std::declval<F&>(), pid_t{}));

}  // namespace detail

// Runs `op` under `call_guarded` on the thread `routing` chooses and waits for it. `op`
// may take the target process id (for by frontmost application, the frontmost one).
// On the main thread it always runs directly: the runner never waits on itself. A job
// the poster dropped answers "main-thread job did not run"; neither that fault nor
// "main-thread job ran twice" is logged.
template <class F>
auto run_on_main_thread(const MainPoster& poster, std::string_view step, std::string_view call, const Routing& routing,
                        F op) -> std::expected<detail::target_result_t<F>, NativeFault> {
  using R = detail::target_result_t<F>;
  const pid_t self = ::getpid();
  pid_t target = self;
  bool direct = on_main_thread();
  if (!direct) {
    if (const auto* by_target = std::get_if<ByTargetProcess>(&routing)) {
      target = by_target->pid;
      direct = by_target->pid > 0 && by_target->pid != self;
    } else if (const auto* by_front = std::get_if<ByFrontmostApplication>(&routing)) {
      const std::optional<pid_t> front = by_front->frontmost ? by_front->frontmost() : std::nullopt;
      if (front && *front > 0 && *front != self) {
        target = *front;
        direct = true;
      } else {
        direct = on_main_thread();
      }
    }
  }
  if (direct) return call_guarded(step, call, [&] { return detail::call_with_target(op, target); });

  auto slot = std::make_shared<detail::MainSlot<R>>();
  auto op_slot = std::make_shared<std::optional<F>>(std::move(op));
  const auto fault = [&](std::string message) {
    return NativeFault{std::move(message), std::string(step), std::string(call), NativeFaultKind::Panic};
  };
  poster([signal = detail::MainSignal<R>{slot}, op_slot, target, step = std::string(step), call = std::string(call),
          taken = fault("main-thread job ran twice")]() mutable {
    std::expected<R, NativeFault> result = std::unexpected(taken);
    if (op_slot->has_value()) {
      F taken_op = std::move(**op_slot);
      op_slot->reset();
      result = call_guarded(step, call, [&] { return detail::call_with_target(taken_op, target); });
    }
    const std::lock_guard lock(signal.slot->mutex);
    if (!signal.slot->result) signal.slot->result.emplace(std::move(result));
  });
  std::unique_lock lock(slot->mutex);
  slot->done_cv.wait(lock, [&] { return slot->done; });
  if (!slot->result) return std::unexpected(fault("main-thread job did not run"));
  return std::move(*slot->result);
}

}  // namespace orvane::storage::native_guard
