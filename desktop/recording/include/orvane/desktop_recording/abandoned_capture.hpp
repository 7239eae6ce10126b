// What start-up does with a capture a crashed recording left behind.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_recording::commands {

struct AbandonedCaptureServices {
  // Whether this application is recording or starting a recording.
  std::function<bool()> app_recording;
  // Repairs and files a capture a crashed recording left behind (capture path, the
  // `abandoned-capture` pointer, the meetings folder); the filed path, or nothing.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path& capture,
                                                     const std::filesystem::path& pointer,
                                                     const std::filesystem::path& meetings_folder)>
      repair_abandoned_capture;
  // Posts a desktop notification (title, body).
  std::function<void(std::string_view title, std::string_view body)> notify;
  std::shared_ptr<const desktop_state::Settings> settings;  // unset: the program's settings file
};

// Over this application's recording flags, telling through `notify` (skipped while
// unset), with the program's settings file; `state` and `notify` must outlive it.
AbandonedCaptureServices abandoned_capture_services(
    const desktop_state::AppState& state,
    const std::function<void(std::string_view title, std::string_view body)>& notify);

// Run once at start-up: when no recording runs anywhere, files a capture a crashed
// recording left in `current.wav` and tells the user.
void notify_abandoned_capture(const AbandonedCaptureServices& services);

}  // namespace orvane::desktop_recording::commands
