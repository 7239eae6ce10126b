// The default-input monitor over the audio layer's defaults watch.
#include "orvane/capture/device_monitor.hpp"

#include <spdlog/spdlog.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/platform/audio.hpp"

namespace orvane::capture {

std::unique_ptr<DefaultInputListener> DefaultInputListener::register_for(std::shared_ptr<std::atomic<bool>> changed) {
  auto watch = platform::audio::DefaultsWatch::start({[changed](const std::string&) {
                                                        changed->store(true);
                                                        spdlog::debug("default input device changed");
                                                      },
                                                      {}});
  if (!watch) {
    spdlog::warn("failed to register the default input listener status={}", watch.error().text());
    return nullptr;
  }
  spdlog::debug("default input device listener registered");
  std::unique_ptr<DefaultInputListener> listener(new DefaultInputListener());
  listener->watch_ = std::move(*watch);
  listener->changed_ = std::move(changed);
  return listener;
}

DefaultInputListener::~DefaultInputListener() {
  // The watch goes first, so no callback touches the flag after this.
  watch_.reset();
  spdlog::debug("default input device listener unregistered");
}

DeviceMonitor::DeviceMonitor(std::string device_name, bool pinned, Now now)
    : now_(now ? std::move(now) : Now(&Clock::now)),
      device_name_(std::move(device_name)),
      since_(now_()),
      pinned_(pinned),
      changed_(std::make_shared<std::atomic<bool>>(false)) {
  if (!pinned_) listener_ = DefaultInputListener::register_for(changed_);
}

void DeviceMonitor::update_device(std::string name) {
  device_name_ = std::move(name);
  changed_->store(false);
  since_ = now_();
}

bool DeviceMonitor::has_device_changed() const {
  if (pinned_) return false;
  const auto t = now_();
  if (t < since_ || t - since_ < grace) return false;
  return changed_->load();
}

MultiDeviceMonitor MultiDeviceMonitor::with_pinned(std::string first, bool first_pinned, std::string second,
                                                   bool second_pinned, DeviceMonitor::Now now) {
  return MultiDeviceMonitor{DeviceMonitor(std::move(first), first_pinned, now),
                            DeviceMonitor(std::move(second), second_pinned, now)};
}

DeviceChange MultiDeviceMonitor::check_changes() const {
  const bool a = first.has_device_changed();
  const bool b = second.has_device_changed();
  if (a && b) return DeviceChange::BothChanged;
  if (a) return DeviceChange::FirstChanged;
  if (b) return DeviceChange::SecondChanged;
  return DeviceChange::Unchanged;
}

}  // namespace orvane::capture
