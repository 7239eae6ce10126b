// Which input device a recording opens, and what the settings screens ask about
// devices: the inputs present with their labels, which carry system audio (monitors of
// outputs), whether a pinned device is still there, and how a pin is stored. Devices are
// the audio server's sources; a name is the source's unique name.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/capture/resample.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::capture {

struct DetailedInputDevice {
  std::string name;
  std::string label;  // "{} ({}Hz, {} ch)", or the bare name
  bool operator==(const DetailedInputDevice&) const = default;
};

enum class DeviceCategory { Microphone, SystemAudio, Virtual };

struct CategorizedDevice {
  std::string name;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  bool is_default = false;
  DeviceCategory category = DeviceCategory::Microphone;
  bool operator==(const CategorizedDevice&) const = default;
};

// An input a dictation may listen on: a source that is not the monitor of an output,
// with the server's description, which tells the laptop's own microphone ("Built-in
// Audio Analog Stereo") from the others.
struct MicrophoneSource {
  std::string name;
  std::string description;
  bool operator==(const MicrophoneSource&) const = default;
};

enum class InputDeviceAvailability { Available, Missing, Unknown };

// The pinned device (a name or a label), else the server's default source.
std::expected<InputDevice, CaptureError> select_input_device(const std::optional<std::string>& requested);

// "audio device '<name>' not found. Available devices: …", the error of a named device the
// server does not have.
CaptureError missing_device_error(const std::string& name);
// Three enumerations, 25 ms apart, for the exact text or its name part.
std::optional<InputDevice> find_input_device_by_name(std::string_view requested);
std::expected<InputDevice, CaptureError> select_input_device_with_name(const std::optional<std::string>& requested);

// The server's default source (the name keeps its macOS-era function name).
std::optional<std::string> get_macos_default_input_name();
// The server's default input and whether it is a microphone: with no microphone there it
// falls to an output's monitor, which is never recorded as one. `name` is empty when the
// server has no input at all; DeviceNotFound while the server does not answer.
struct DefaultInput {
  std::string name;
  bool microphone = false;
};
std::expected<DefaultInput, CaptureError> default_input();

std::vector<DetailedInputDevice> list_input_devices_detailed();
std::vector<CategorizedDevice> list_devices_categorized();
// The server's sources in its order, monitors left out.
std::vector<MicrophoneSource> list_microphone_sources();
// The system audio a call is recorded from: the default output's monitor, else the
// first system-audio device of the categorised listing.
std::optional<std::string> detect_loopback_device();

// The name part of "Name (48000Hz, 1 ch)"; anything else unchanged.
std::string_view strip_device_format_suffix(std::string_view label);
bool is_system_audio_device_name(std::string_view name);
DeviceCategory category_of_device_name(std::string_view name);

InputDeviceAvailability check_input_device_availability(std::string_view setting);
// Trimmed and stripped to the bare name; nothing for a blank value (no pin).
std::optional<std::string> canonicalize_input_device_setting(std::string_view value);
// Clears a pin whose device is missing (in memory only); true when it did.
bool auto_heal_missing_recording_device(config::Config& config);

}  // namespace orvane::capture
