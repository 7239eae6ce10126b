// Test seams: a hook, per thread, called at named points between two steps so tests
// can act exactly there (swap a directory, grow a file, throw what a thread that cannot
// start would throw). Without a hook each point costs one test of an empty function.
// Each module has its own `Tag`, so one module's hook never sees another's points.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

namespace orvane::util {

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
  class ScopedHook {
   public:
    explicit ScopedHook(Hook hook) : previous_(std::exchange(current_hook(), std::move(hook))) {}
    ~ScopedHook() { current_hook() = std::move(previous_); }
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;

   private:
    Hook previous_;
  };
};

}  // namespace orvane::util
