// The mobile capture state the pages show: whether recordings made on a phone or watch
// are imported from a cloud drive folder, and the newest one imported. Linux has no
// iCloud Drive, so the state is "icloud_unavailable" unless a synced copy of its folder
// happens to exist under the home folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/capture/mobile_capture.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_state::mobile_capture {

using LastMobileRecording = capture::mobile_capture::LastMobileRecording;

enum class CaptureState : std::uint8_t { off, watching, paused, icloud_unavailable };

// No cloud drive folder: icloud_unavailable; switched on: watching; switched off after
// an inbox was set up: paused; never set up: off.
CaptureState capture_state(const config::Config& config, const std::filesystem::path& home);

// The reply of the mobile capture commands, `last` null before the first import.
struct MobileCaptureState {
  CaptureState state = CaptureState::icloud_unavailable;
  std::string folder_name;
  std::string folder_label;
  std::uint64_t quick_note_below_secs = 0;
  bool watcher_running = false;
  std::optional<LastMobileRecording> last;
  std::string shortcut_url;
  bool shortcut_published = false;

  static const json::Record<MobileCaptureState>& json_record();
  bool operator==(const MobileCaptureState&) const = default;
};

}  // namespace orvane::desktop_state::mobile_capture

namespace orvane::json {
template <>
struct EnumForms<desktop_state::mobile_capture::CaptureState> {
  static constexpr std::array<std::string_view, 4> forms = {"off", "watching", "paused", "icloud_unavailable"};
};
}  // namespace orvane::json
