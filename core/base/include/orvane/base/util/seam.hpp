// Test seams: a hook, per thread, called at named points between two steps so tests
// can act exactly there (swap a directory, grow a file, throw what a thread that cannot
// start would throw). Without a hook each point costs one test of an empty function.
// Each module has its own `Tag`, so one module's hook never sees another's points; a
// module names its seam in one line (`using seam = util::Seam<ModuleSeamTag>;`) and
// reaches its points as `seam::reach("point")`.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <utility>

namespace orvane::base::util {

// Puts a value in a slot for the scope and restores the previous one after.
template <class T>
class ScopedSwap {
 public:
  ScopedSwap(T& slot, T value) : slot_(slot), previous_(std::exchange(slot, std::move(value))) {}
  ~ScopedSwap() { slot_ = std::move(previous_); }
  ScopedSwap(const ScopedSwap&) = delete;
  ScopedSwap& operator=(const ScopedSwap&) = delete;

 private:
  T& slot_;
  T previous_;
};

template <class Tag>
struct Seam {
  using Hook = std::function<void(std::string_view point)>;

  static Hook& current_hook() {
    thread_local Hook hook;
    return hook;
  }

  static void reach(std::string_view point) {
    if (const Hook& hook = current_hook()) hook(point);
  }

  // Installs a hook for the scope on the calling thread.
  class ScopedHook : ScopedSwap<Hook> {
   public:
    explicit ScopedHook(Hook hook) : ScopedSwap<Hook>(current_hook(), std::move(hook)) {}
  };
};

// The wall clock a module reads, which a test may fix for the calling thread.
template <class Tag>
struct SeamClock {
  using TimePoint = std::chrono::system_clock::time_point;
  using Source = std::function<TimePoint()>;

  static Source& current() {
    thread_local Source source;
    return source;
  }

  static TimePoint now() {
    const Source& source = current();
    return source ? source() : std::chrono::system_clock::now();
  }

  class Scoped : ScopedSwap<Source> {
   public:
    explicit Scoped(Source source) : ScopedSwap<Source>(current(), std::move(source)) {}
  };
};

}  // namespace orvane::base::util
