#include "commands/devices.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "commands/query_text.hpp"
#include "orvane/cli_tree/display.hpp"

namespace orvane::cli_app {

namespace {

constexpr std::string_view no_devices = "No audio input devices found.\n";

std::string_view category_name(capture::DeviceCategory category) {
  switch (category) {
    case capture::DeviceCategory::Microphone: return "Microphone";
    case capture::DeviceCategory::SystemAudio: return "SystemAudio";
    case capture::DeviceCategory::Virtual: return "Virtual";
  }
  return "Microphone";
}

// Device names come from the audio server, which any local program can add devices
// to: shown, they cannot move the cursor or retitle the window.
std::string format_line(const capture::CategorizedDevice& device) {
  return fmt::format("{} ({}Hz, {} ch)", shown(device.name), device.sample_rate, device.channels);
}

nlohmann::ordered_json device_json(const capture::CategorizedDevice& device) {
  nlohmann::ordered_json entry;
  entry["category"] = category_name(device.category);
  entry["channels"] = device.channels;
  entry["is_default"] = device.is_default;
  entry["name"] = device.name;
  entry["sample_rate"] = device.sample_rate;
  return entry;
}

CliResult<> print(const DeviceListing& listing) {
  err(listing.human);
  if (listing.json.is_null()) return {};
  return out_json(listing.json);
}

}  // namespace

DeviceListing device_listing(const std::vector<capture::DetailedInputDevice>& devices) {
  DeviceListing listing{{}, nlohmann::ordered_json::array()};
  if (devices.empty()) {
    listing.human = no_devices;
  } else {
    listing.human = "Audio input devices:\n";
    for (const auto& device : devices) listing.human += fmt::format("  {}\n", shown(device.label));
  }
  for (const auto& device : devices) listing.json.push_back(device.label);
  return listing;
}

DeviceListing source_listing(const std::vector<capture::CategorizedDevice>& devices) {
  if (devices.empty()) return {std::string(no_devices), nullptr};
  using capture::DeviceCategory;
  std::string human = "Microphones:\n";
  for (const auto& device : devices)
    if (device.category == DeviceCategory::Microphone)
      human += fmt::format("  {}{}\n", device.is_default ? "* " : "  ", format_line(device));
  human += "\nSystem Audio:\n";
  bool any_system = false;
  for (const auto& device : devices)
    if (device.category == DeviceCategory::SystemAudio) {
      human += fmt::format("    {}\n", format_line(device));
      any_system = true;
    }
  if (!any_system) {
    human += "    (none detected)\n";
    human += "    Add a loopback source: pactl load-module module-null-sink sink_name=call, then record "
             "call.monitor (see pactl list short sources)\n";
    human += "    Then `pellum record --call` records the microphone and that monitor as two stems.\n";
  }
  std::string virtual_block;
  for (const auto& device : devices)
    if (device.category == DeviceCategory::Virtual) virtual_block += fmt::format("    {}\n", format_line(device));
  if (!virtual_block.empty()) human += "\nVirtual Devices:\n" + virtual_block;
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (const auto& device : devices) json.push_back(device_json(device));
  return {std::move(human), std::move(json)};
}

CliResult<> cmd_devices() {
  auto listing = device_listing(capture::list_input_devices_detailed());
  err(listing.human);
  if (auto printed = out_json(listing.json); !printed) return printed;
  err("\nTip: For system audio capture, record an output's monitor source (see pactl list short sources) or add "
      "one: pactl load-module module-null-sink\n");
  return {};
}

CliResult<> cmd_sources() { return print(source_listing(capture::list_devices_categorized())); }

}  // namespace orvane::cli_app
