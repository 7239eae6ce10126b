// A window probe for tests of its callers: answers what the test set, and counts the
// calls. Header only, so any test program can use it without an X server.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "orvane/platform/window_probe.hpp"

namespace orvane::platform::desktop_context {

class FakeWindowProbe final : public WindowProbe {
 public:
  void set(std::optional<FrontmostApp> app, std::optional<FrontmostWindow> window) {
    const std::lock_guard lock(mutex_);
    app_ = std::move(app);
    window_ = std::move(window);
  }

  std::optional<FrontmostApp> frontmost_app() override {
    ++calls_;
    const std::lock_guard lock(mutex_);
    return app_;
  }
  std::optional<FrontmostWindow> focused_window_title() override {
    ++calls_;
    const std::lock_guard lock(mutex_);
    return window_;
  }

  int calls() const { return calls_.load(); }

 private:
  std::mutex mutex_;
  std::optional<FrontmostApp> app_;
  std::optional<FrontmostWindow> window_;
  std::atomic<int> calls_{0};
};

}  // namespace orvane::platform::desktop_context
