// A test seam for child processes: a hook, per thread, called at named points of a run
// or of the helper reaper, so tests can act exactly there (swap a descriptor, or throw
// the std::system_error a thread that cannot start would throw). Without a hook each
// point costs one test of an empty function.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

namespace orvane::process::seam {

using Hook = std::function<void(std::string_view point)>;

Hook& current_hook();

inline void reach(std::string_view point) {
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

}  // namespace orvane::process::seam
