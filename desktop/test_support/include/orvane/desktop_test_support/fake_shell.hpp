// A window shell in memory for tests: windows are records, every call is written to a
// log, posted jobs run on the caller's thread when `run_posted` is called, and a label
// can be told to fail.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "orvane/desktop/desktop_error.hpp"
#include "orvane/desktop/shell.hpp"

namespace orvane::desktop_test_support {

class FakeShell final : public desktop::Shell {
 public:
  struct Window {
    desktop::WindowSpec spec;
    bool visible = false;
    bool minimized = false;
    bool on_a_monitor = true;
  };
  struct Emitted {
    std::string event;
    std::string payload;
    std::optional<std::string> target;
  };

  desktop::ShellResult create_window(const desktop::WindowSpec& spec) override {
    const std::lock_guard lock(mutex_);
    calls_.push_back("create " + spec.label);
    if (failing_.contains(spec.label)) return desktop::desktop_error("cannot build " + spec.label);
    if (windows_.contains(spec.label)) return desktop::desktop_error("a window labelled " + spec.label + " exists");
    windows_[spec.label] = Window{spec, spec.visible};
    return {};
  }
  bool has_window(std::string_view label) const override {
    const std::lock_guard lock(mutex_);
    return windows_.contains(std::string(label));
  }
  void show_application() override {
    const std::lock_guard lock(mutex_);
    calls_.push_back("show application");
  }
  desktop::ShellResult show_window(std::string_view label) override {
    return step("show", label, [](Window& w) { w.visible = true; });
  }
  desktop::ShellResult hide_window(std::string_view label) override {
    return step("hide", label, [](Window& w) { w.visible = false; });
  }
  desktop::ShellResult focus_window(std::string_view label) override { return step("focus", label, [](Window&) {}); }
  desktop::ShellResult unminimize_window(std::string_view label) override {
    return step("unminimize", label, [](Window& w) { w.minimized = false; });
  }
  desktop::ShellResult center_window(std::string_view label) override {
    return step("center", label, [](Window& w) { w.on_a_monitor = true; });
  }
  desktop::ShellResult close_window(std::string_view label) override {
    const std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("close {}", label));
    if (windows_.erase(std::string(label)) == 0)
      return desktop::desktop_error(fmt::format("no window labelled {}", label));
    return {};
  }
  std::expected<bool, desktop::DesktopError> is_minimized(std::string_view label) const override {
    const std::lock_guard lock(mutex_);
    const auto at = windows_.find(std::string(label));
    if (at == windows_.end()) return desktop::desktop_error(fmt::format("no window labelled {}", label));
    return at->second.minimized;
  }
  std::expected<bool, desktop::DesktopError> is_on_a_monitor(std::string_view label) const override {
    const std::lock_guard lock(mutex_);
    const auto at = windows_.find(std::string(label));
    if (at == windows_.end()) return desktop::desktop_error(fmt::format("no window labelled {}", label));
    return at->second.on_a_monitor;
  }
  desktop::ShellResult emit(std::string_view event, std::string_view payload_json,
                   std::optional<std::string_view> target) override {
    const std::lock_guard lock(mutex_);
    if (refused_events_.contains(std::string(event)))
      return desktop::desktop_error(fmt::format("event {} refused", event));
    emitted_.push_back({std::string(event), std::string(payload_json),
                        target ? std::optional<std::string>(*target) : std::nullopt});
    return {};
  }
  std::optional<desktop::MonitorArea> monitor_of(std::string_view) const override {
    const std::lock_guard lock(mutex_);
    return monitor_;
  }
  void post_to_main(std::function<void()> job) override {
    const std::lock_guard lock(mutex_);
    posted_.push_back(std::move(job));
  }
  void request_exit(int code) override {
    const std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("exit {}", code));
    if (!exit_code_) exit_code_ = code;
  }

  // ---- The tray ----

  // ---- The application menu bar ----

  // ---- Window geometry, work area and zoom ----
  // Logged as "move menubar to 10,20"; the window's spec keeps the place.
  desktop::ShellResult set_window_position(std::string_view label, int x, int y) override {
    const std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("move {} to {},{}", label, x, y));
    const auto at = windows_.find(std::string(label));
    if (at == windows_.end()) return desktop::desktop_error(fmt::format("no window labelled {}", label));
    at->second.spec.x = x;
    at->second.spec.y = y;
    return {};
  }
  std::optional<desktop::MonitorArea> monitor_at(int x, int y) const override {
    const std::lock_guard lock(mutex_);
    for (const auto& m : monitors_)
      if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) return m;
    return std::nullopt;
  }
  std::optional<desktop::MonitorArea> primary_monitor() const override {
    const std::lock_guard lock(mutex_);
    if (monitors_.empty()) return std::nullopt;
    return monitors_.front();
  }
  std::optional<desktop::MonitorArea> work_area() const override {
    const std::lock_guard lock(mutex_);
    return work_area_;
  }
  // The monitors, the primary first, and the primary's work area.
  void set_monitors(std::vector<desktop::MonitorArea> monitors, std::optional<desktop::MonitorArea> work_area) {
    const std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
    work_area_ = work_area;
  }

  // ---- Page editing and the focused element ----

  // Runs the jobs posted so far, in order, on this thread.
  void run_posted() {
    std::vector<std::function<void()>> jobs;
    {
      const std::lock_guard lock(mutex_);
      jobs.swap(posted_);
    }
    for (auto& job : jobs) job();
  }

  // Test controls and readings.
  void fail_label(std::string label) {
    const std::lock_guard lock(mutex_);
    failing_.insert(std::move(label));
  }
  void refuse_event(std::string event) {
    const std::lock_guard lock(mutex_);
    refused_events_.insert(std::move(event));
  }
  void set_monitor(std::optional<desktop::MonitorArea> monitor) {
    const std::lock_guard lock(mutex_);
    monitor_ = monitor;
  }
  void set_window(const std::string& label, bool minimized, bool on_a_monitor) {
    const std::lock_guard lock(mutex_);
    windows_[label].minimized = minimized;
    windows_[label].on_a_monitor = on_a_monitor;
  }
  std::optional<Window> window(const std::string& label) const {
    const std::lock_guard lock(mutex_);
    const auto at = windows_.find(label);
    if (at == windows_.end()) return std::nullopt;
    return at->second;
  }
  std::vector<std::string> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  // Whether `call` ("show libreta") is among the calls made so far.
  bool called(std::string_view call) const {
    const std::lock_guard lock(mutex_);
    return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
  }
  std::vector<Emitted> emitted() const {
    const std::lock_guard lock(mutex_);
    return emitted_;
  }
  std::optional<int> exit_code() const {
    const std::lock_guard lock(mutex_);
    return exit_code_;
  }

 private:
  template <class F>
  desktop::ShellResult step(std::string_view name, std::string_view label, F change) {
    const std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("{} {}", name, label));
    const auto at = windows_.find(std::string(label));
    if (at == windows_.end()) return desktop::desktop_error(fmt::format("no window labelled {}", label));
    if (failing_.contains(at->first)) return desktop::desktop_error(fmt::format("cannot {} {}", name, label));
    change(at->second);
    return {};
  }

  mutable std::mutex mutex_;
  std::map<std::string, Window, std::less<>> windows_;
  std::set<std::string> failing_;
  std::set<std::string> refused_events_;
  std::vector<std::string> calls_;
  std::vector<Emitted> emitted_;
  std::vector<std::function<void()>> posted_;
  std::optional<int> exit_code_;
  std::optional<desktop::MonitorArea> monitor_;
  std::vector<desktop::MonitorArea> monitors_;
  std::optional<desktop::MonitorArea> work_area_;
};

}  // namespace orvane::desktop_test_support
