// The call-input snapshot and the microphone inventory as the helpers print them.
#include "orvane/desktop_calls/call_input.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::desktop_calls::call_detect {

json::Read<std::set<std::uint32_t>> PidSetCodec::read(json::Reader& r) {
  auto pids = json::Codec<std::vector<std::uint32_t>>::read(r);
  if (!pids) return std::unexpected(std::move(pids.error()));
  return std::set<std::uint32_t>(pids->begin(), pids->end());
}

json::Json PidSetCodec::write(const std::set<std::uint32_t>& pids) {
  json::Json out = json::Json::array();
  for (const std::uint32_t pid : pids) out.push_back(pid);
  return out;
}

const json::Record<AudioInputSnapshot>& AudioInputSnapshot::json_record() {
  using S = AudioInputSnapshot;
  using Pids = json::OptionalCodec<PidSetCodec>;
  static const json::Record<S> r{"AudioInputSnapshot",
                                 {
                                     json::required("mic_live", &S::mic_live),
                                     json::optional("device_active", &S::device_active),
                                     json::optional<Pids>("active_input_pids", &S::active_input_pids),
                                     json::optional<Pids>("active_output_pids", &S::active_output_pids),
                                 }};
  return r;
}

std::optional<AudioInputSnapshot> read_call_input_snapshot(std::string_view line) {
  auto snapshot = json::read<AudioInputSnapshot>(line);
  if (!snapshot) {
    spdlog::warn("call detection: the microphone checker's answer did not read: {}", snapshot.error().text());
    return std::nullopt;
  }
  return std::move(*snapshot);
}

}  // namespace orvane::desktop_calls::call_detect

namespace orvane::desktop_calls::call_capture {

const json::Record<MicrophoneInventory>& MicrophoneInventory::json_record() {
  static const json::Record<MicrophoneInventory> r{"MicrophoneInventory",
                                                   {json::required("devices", &MicrophoneInventory::devices)}};
  return r;
}

std::expected<MicrophoneInventory, CallError> read_microphone_inventory(std::string_view output) {
  // The helper may print the bare array of names instead of the object.
  if (const auto first = output.find_first_not_of(" \t\r\n"); first != std::string_view::npos && output[first] == '[') {
    auto names = json::read<std::vector<std::string>>(output);
    if (!names) return std::unexpected(CallError::InventoryInvalid{std::move(names.error())});
    return MicrophoneInventory{std::move(*names)};
  }
  auto inventory = json::read<MicrophoneInventory>(output);
  if (!inventory)
    return std::unexpected(CallError::InventoryInvalid{std::move(inventory.error())});
  return std::move(*inventory);
}

}  // namespace orvane::desktop_calls::call_capture
