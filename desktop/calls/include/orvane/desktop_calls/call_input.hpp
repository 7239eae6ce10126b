// The two helper answers call detection and call capture read: the microphone
// checker's call-input snapshot (one line per full query) and the system-audio
// recorder's microphone list. Both are read from the helper's text, so a repeated key
// or anything after the object makes the answer unusable.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_calls/call_error.hpp"

namespace orvane::desktop_calls::call_detect {

// Process ids as a set: the checker's order and repeats carry no meaning. Written in
// ascending order.
struct PidSetCodec {
  static json::Read<std::set<std::uint32_t>> read(json::Reader& r);
  static json::Json write(const std::set<std::uint32_t>& pids);
};

// What captures the microphone right now. An absent (or null) member was not
// reported, which is not the same as an empty set.
struct AudioInputSnapshot {
  bool mic_live = false;
  std::optional<bool> device_active;
  std::optional<std::set<std::uint32_t>> active_input_pids;
  std::optional<std::set<std::uint32_t>> active_output_pids;

  bool operator==(const AudioInputSnapshot&) const = default;
  static const json::Record<AudioInputSnapshot>& json_record();
};

// One answer line of a full query; none when it does not read, which counts as a
// failed query (logged, so a checker that speaks another form is seen).
std::optional<AudioInputSnapshot> read_call_input_snapshot(std::string_view line);

}  // namespace orvane::desktop_calls::call_detect

namespace orvane::desktop_calls::call_capture {

// The microphones the recorder can capture, in its order.
struct MicrophoneInventory {
  std::vector<std::string> devices;

  bool operator==(const MicrophoneInventory&) const = default;
  static const json::Record<MicrophoneInventory>& json_record();
};

// The recorder's list, or why it does not read (`InventoryInvalid`).
std::expected<MicrophoneInventory, CallError> read_microphone_inventory(std::string_view output);

}  // namespace orvane::desktop_calls::call_capture
