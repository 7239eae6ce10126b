// Following the default input: a monitor of the device a recording uses notices when
// the server's default source changes, so the recorder can reopen its stream there. A
// pinned device never reports a change; a fresh monitor waits 2 s before it does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvane::platform::audio {
class DefaultsWatch;
}

namespace orvane::capture {

// The platform hook: the server's default-source changes set the shared flag.
class DefaultInputListener {
 public:
  // Nothing when the server cannot be watched (a warning is logged).
  static std::unique_ptr<DefaultInputListener> register_for(std::shared_ptr<std::atomic<bool>> changed);
  ~DefaultInputListener();

 private:
  DefaultInputListener() = default;
  std::unique_ptr<platform::audio::DefaultsWatch> watch_;
  std::shared_ptr<std::atomic<bool>> changed_;
};

class DeviceMonitor {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  static constexpr std::chrono::seconds grace{2};

  DeviceMonitor(std::string device_name, bool pinned, Now now = {});

  void update_device(std::string name);
  bool has_device_changed() const;

  const std::string& device_name() const { return device_name_; }
  bool pinned() const { return pinned_; }
  bool listening() const { return listener_ != nullptr; }

 private:
  Now now_;
  std::string device_name_;
  Clock::time_point since_;
  bool pinned_;
  std::shared_ptr<std::atomic<bool>> changed_;
  std::unique_ptr<DefaultInputListener> listener_;
};

enum class DeviceChange : std::uint8_t { FirstChanged = 0, SecondChanged = 1, BothChanged = 2, Unchanged = 3 };

class MultiDeviceMonitor {
 public:
  static MultiDeviceMonitor with_pinned(std::string first, bool first_pinned, std::string second,
                                        bool second_pinned, DeviceMonitor::Now now = {});
  DeviceChange check_changes() const;

  DeviceMonitor first;
  DeviceMonitor second;
};

}  // namespace orvane::capture
