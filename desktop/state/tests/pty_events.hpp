// The events a terminal session sends, kept as its window would receive them, with
// waits for what a test expects to arrive.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/text/encoding.hpp"
#include "orvane/desktop_state/pty.hpp"

namespace orvane::desktop_state::pty_test {

using pty::Emit;
using namespace std::chrono_literals;

// What the reader sent, as the window would receive it.
class Events {
 public:
  Emit emit() {
    return [this](std::string_view window, std::string_view event,
                  std::string_view payload) -> std::expected<void, DesktopError> {
      const std::lock_guard lock(mutex_);
      windows_.emplace_back(window);
      events_.emplace_back(std::string(event), std::string(payload));
      changed_.notify_all();
      return {};
    };
  }
  bool wait_exit(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return exit_count_locked() > 0; });
  }
  bool wait_output(std::string_view piece, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return output_locked().find(piece) != std::string::npos; });
  }
  // Until `piece` was sent `times` times: a shell echoes what is typed and prints it again.
  bool wait_count(std::string_view piece, int times, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      const std::string all = output_locked();
      int n = 0;
      for (auto at = all.find(piece); at != std::string::npos; at = all.find(piece, at + 1)) ++n;
      return n >= times;
    });
  }
  std::string output() {
    const std::lock_guard lock(mutex_);
    return output_locked();
  }
  // Each data event's bytes.
  std::vector<std::string> chunks() {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [event, payload] : events_)
      if (event.starts_with("pty:data:")) out.push_back(decode(payload));
    return out;
  }
  std::vector<std::pair<std::string, std::string>> events() {
    const std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> windows() {
    const std::lock_guard lock(mutex_);
    return windows_;
  }

 private:
  static std::string decode(const std::string& payload) {
    EXPECT_TRUE(payload.size() >= 2 && payload.front() == '"' && payload.back() == '"') << payload;
    auto bytes = base::text::base64_decode(std::string_view(payload).substr(1, payload.size() - 2));
    EXPECT_TRUE(bytes) << payload;
    return bytes ? *bytes : std::string();
  }
  std::string output_locked() const {
    std::string all;
    for (const auto& [event, payload] : events_)
      if (event.starts_with("pty:data:")) all += decode(payload);
    return all;
  }
  int exit_count_locked() const {
    return static_cast<int>(std::ranges::count_if(events_, [](const auto& e) { return e.first.starts_with("pty:exit:"); }));
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> windows_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace orvane::desktop_state::pty_test
