// Device choice and listings over the audio layer. Nothing is cached: every call
// enumerates afresh, so a device plugged in a moment ago is always seen.
#include "orvane/capture/devices.hpp"

#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <thread>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/config/config.hpp"
#include "orvane/platform/audio.hpp"
#include "device_seam.hpp"

namespace orvane::capture {
namespace {

namespace audio = platform::audio;

constexpr std::string_view audio_host = "pulseaudio";
constexpr auto lookup_pause = std::chrono::milliseconds(25);

std::mutex pinned_lookup_mutex;
bool pinned_lookup_found = false;

std::vector<audio::SourceInfo> enumerate() {
  auto sources = audio::list_sources();
  if (!sources) {
    spdlog::warn("audio device enumeration failed error={}", sources.error().text());
    return {};
  }
  return std::move(*sources);
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// A decimal number of type T, one leading "+" allowed.
template <class T>
bool parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

std::string label_of(const audio::SourceInfo& source) {
  return fmt::format("{} ({}Hz, {} ch)", source.name, source.sample_rate, source.channels);
}

}  // namespace

std::string_view strip_device_format_suffix(std::string_view label) {
  const auto open = label.rfind(" (");
  if (open == std::string_view::npos || label.back() != ')' || label.size() < open + 3) return label;
  const auto inner = label.substr(open + 2, label.size() - open - 3);
  const auto comma = inner.find(", ");
  if (comma == std::string_view::npos) return label;
  const auto rate = inner.substr(0, comma);
  const auto channels = inner.substr(comma + 2);
  if (rate.size() < 2 || rate.substr(rate.size() - 2) != "Hz") return label;
  if (channels.size() < 3 || channels.substr(channels.size() - 3) != " ch") return label;
  if (!parse_unsigned<std::uint32_t>(rate.substr(0, rate.size() - 2))) return label;
  if (!parse_unsigned<std::uint16_t>(channels.substr(0, channels.size() - 3))) return label;
  return label.substr(0, open);
}

bool is_system_audio_device_name(std::string_view name) {
  static constexpr std::string_view words[] = {
      "blackhole", "loopback", "soundflower", "vb-cable", "stereo mix", "multi-output", "aggregate",
      "core audio process tap", "mmaudio", "loomaudio", "zoomaudio", "teams audio", ".monitor"};
  const auto lowered = lower(name);
  return std::any_of(std::begin(words), std::end(words),
                     [&](std::string_view w) { return lowered.find(w) != std::string::npos; });
}

DeviceCategory category_of_device_name(std::string_view name) {
  if (is_system_audio_device_name(name)) return DeviceCategory::SystemAudio;
  const auto lowered = lower(name);
  for (std::string_view w : {"virtual", "pipewire", "pulse"}) {
    if (lowered.find(w) != std::string::npos) return DeviceCategory::Virtual;
  }
  return DeviceCategory::Microphone;
}

std::optional<InputDevice> find_input_device_by_name(std::string_view requested) {
  const auto stripped = strip_device_format_suffix(requested);
  for (int attempt = 0; attempt < 3; ++attempt) {
    for (const auto& source : enumerate()) {
      if (source.name.empty()) continue;
      if (source.name == requested || source.name == stripped) {
        spdlog::info("using requested input device name={} attempt={}", source.name, attempt);
        return InputDevice{source.index, source.name};
      }
    }
    base::util::Seam<DeviceSeam>::reach("lookup.after_attempt");
    if (attempt < 2) std::this_thread::sleep_for(lookup_pause);
  }
  return std::nullopt;
}

std::optional<std::string> get_macos_default_input_name() {
  auto defaults = audio::server_defaults();
  if (!defaults || defaults->default_source.empty()) return std::nullopt;
  return defaults->default_source;
}

std::expected<DefaultInput, CaptureError> default_input() {
  auto defaults = audio::server_defaults();
  if (!defaults) return std::unexpected(CaptureError(CaptureError::DeviceNotFound{}));
  DefaultInput input{defaults->default_source};
  for (const auto& source : enumerate())
    if (!input.name.empty() && source.name == input.name) input.microphone = !source.is_monitor;
  return input;
}

std::expected<InputDevice, CaptureError> select_input_device(const std::optional<std::string>& requested) {
  spdlog::info("input device selection host={}", audio_host);
  if (requested) {
    bool fast = false;
    {
      std::lock_guard lock(pinned_lookup_mutex);
      fast = pinned_lookup_found;
    }
    if (fast) {
      if (auto device = find_input_device_by_name(*requested)) return *device;
    }
    if (auto device = find_input_device_by_name(*requested)) {
      std::lock_guard lock(pinned_lookup_mutex);
      pinned_lookup_found = true;
      return *device;
    }
    spdlog::error("requested audio device not found requested={} searched_hosts=[{}]", *requested, audio_host);
    return std::unexpected(missing_device_error(*requested));
  }
  if (auto name = get_macos_default_input_name()) {
    for (const auto& source : enumerate()) {
      if (source.name == *name) {
        spdlog::info("matched the server's default input device name={}", *name);
        return InputDevice{source.index, source.name};
      }
    }
    spdlog::warn("the server's default input {} is not among its sources", *name);
  }
  return std::unexpected(CaptureError(CaptureError::DeviceNotFound{}));
}

CaptureError missing_device_error(const std::string& name) {
  std::vector<std::string> available;
  for (const auto& source : enumerate()) {
    if (!source.name.empty()) available.push_back(source.name);
  }
  const std::string listed = available.empty() ? "(none)" : fmt::format("{}", fmt::join(available, ", "));
  return CaptureError(
      IoError(IoErrorKind::Other, fmt::format("audio device '{}' not found. Available devices: {}", name, listed)));
}

std::expected<InputDevice, CaptureError> select_input_device_with_name(const std::optional<std::string>& requested) {
  auto device = select_input_device(requested);
  if (device && device->name.empty()) device->name = "unknown";
  return device;
}

std::vector<DetailedInputDevice> list_input_devices_detailed() {
  spdlog::info("input device listing host={}", audio_host);
  std::vector<DetailedInputDevice> devices;
  for (const auto& source : enumerate()) {
    if (source.name.empty()) continue;
    const bool has_format = source.sample_rate != 0 && source.channels != 0;
    devices.push_back({source.name, has_format ? label_of(source) : source.name});
  }
  return devices;
}

std::vector<CategorizedDevice> list_devices_categorized() {
  spdlog::info("categorised device listing host={}", audio_host);
  const std::string default_name = get_macos_default_input_name().value_or("");
  std::vector<CategorizedDevice> devices;
  for (const auto& source : enumerate()) {
    if (source.name.empty()) continue;
    devices.push_back({source.name, source.sample_rate, source.channels,
                       !default_name.empty() && source.name == default_name, category_of_device_name(source.name)});
  }
  return devices;
}

std::vector<MicrophoneSource> list_microphone_sources() {
  std::vector<MicrophoneSource> out;
  for (auto& source : enumerate()) {
    if (source.name.empty() || source.is_monitor) continue;
    out.push_back({std::move(source.name), std::move(source.description)});
  }
  return out;
}

std::optional<std::string> detect_loopback_device() {
  const auto devices = list_devices_categorized();
  // What the user hears plays on the default output; the first monitor listed is often
  // an output nothing plays on.
  if (auto defaults = audio::server_defaults(); defaults && !defaults->default_sink_monitor.empty()) {
    for (const auto& device : devices)
      if (device.name == defaults->default_sink_monitor) return device.name;
  }
  for (const auto& device : devices) {
    if (device.category == DeviceCategory::SystemAudio) return device.name;
  }
  return std::nullopt;
}

InputDeviceAvailability check_input_device_availability(std::string_view setting) {
  const auto value = base::text::trim_raw(setting);
  if (value.empty()) return InputDeviceAvailability::Available;
  const auto stripped = strip_device_format_suffix(value);
  const auto devices = list_input_devices_detailed();
  if (devices.empty()) return InputDeviceAvailability::Unknown;
  for (const auto& device : devices) {
    if (device.name == stripped || strip_device_format_suffix(device.label) == stripped) {
      return InputDeviceAvailability::Available;
    }
  }
  return InputDeviceAvailability::Missing;
}

std::optional<std::string> canonicalize_input_device_setting(std::string_view value) {
  const auto t = base::text::trim_raw(value);
  if (t.empty()) return std::nullopt;
  return std::string(strip_device_format_suffix(t));
}

bool auto_heal_missing_recording_device(config::Config& config) {
  auto& device = config.recording.device;
  if (!device || base::text::trim_raw(*device).empty()) return false;
  if (check_input_device_availability(base::text::trim_raw(*device)) != InputDeviceAvailability::Missing) return false;
  spdlog::warn(
      "configured recording.device is not available; clearing pin and falling back to system default. Re-pin via "
      "Settings when the device is reconnected. device={}",
      *device);
  device.reset();
  return true;
}

}  // namespace orvane::capture
