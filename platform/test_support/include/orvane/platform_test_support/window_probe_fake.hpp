// A window probe for tests of its callers: answers what the test set, and counts the
// calls. Header only, so any test program can use it without an X server.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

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

  // Each activation asked for; with `follow`, the window asked for becomes the active
  // one (a manager that obeys).
  bool activate(std::uint32_t window) override {
    const std::lock_guard lock(mutex_);
    activations_.push_back(window);
    if (follow_ && app_) app_->window = window;
    if (follow_ && window_) window_->window = window;
    return true;
  }
  void follow_activations(bool follow) {
    const std::lock_guard lock(mutex_);
    follow_ = follow;
  }
  std::vector<std::uint32_t> activations() {
    const std::lock_guard lock(mutex_);
    return activations_;
  }

  void set_screen_windows(std::optional<std::vector<ScreenWindow>> windows) {
    const std::lock_guard lock(mutex_);
    screen_windows_ = std::move(windows);
  }
  std::optional<std::vector<ScreenWindow>> screen_windows() override {
    const std::lock_guard lock(mutex_);
    return screen_windows_;
  }

  int calls() const { return calls_.load(); }

 private:
  std::mutex mutex_;
  std::optional<FrontmostApp> app_;
  std::optional<FrontmostWindow> window_;
  std::vector<std::uint32_t> activations_;
  std::optional<std::vector<ScreenWindow>> screen_windows_;
  bool follow_ = false;
  std::atomic<int> calls_{0};
};

}  // namespace orvane::platform::desktop_context
