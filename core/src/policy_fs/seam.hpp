// A test seam: a hook, per thread, called at named points between two filesystem
// steps so tests can swap a directory or grow a file exactly there. Without a hook
// each point costs one test of an empty function.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

namespace orvane::policy_fs::seam {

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

}  // namespace orvane::policy_fs::seam
