// What start-up does with a capture a crashed recording left behind.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_recording::commands {

// The notice of a capture left to recover; it goes once the capture is taken up.
inline constexpr std::string_view abandoned_capture_title = "A recording stopped unexpectedly";

struct AbandonedCaptureServices {
  // Whether this application is recording or starting a recording.
  std::function<bool()> app_recording;
  // Repairs and files a capture a crashed recording left behind (capture path, the
  // `abandoned-capture` pointer, the meetings folder); the filed path, or nothing.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path& capture,
                                                     const std::filesystem::path& pointer,
                                                     const std::filesystem::path& meetings_folder)>
      repair_abandoned_capture;
  // The same for a call's movie in `native-captures`, with its stems.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path& movie,
                                                     const std::filesystem::path& pointer,
                                                     const std::filesystem::path& meetings_folder)>
      repair_abandoned_native_capture;
  // Posts a desktop notification (title, body).
  std::function<void(std::string_view title, std::string_view body)> notify;
  std::shared_ptr<const desktop_state::Settings> settings;  // unset: the program's settings file
};

// Over this application's recording flags, telling through `notify` (skipped while
// unset), with the program's settings file; `state` and `notify` must outlive it.
AbandonedCaptureServices abandoned_capture_services(
    const desktop_state::AppState& state,
    const std::function<void(std::string_view title, std::string_view body)>& notify);

// The movies of the calls a killed recording left in `folder` (`native-captures`),
// oldest first: each `.mov` whose system stem holds audio, and each such stem whose
// movie was never written (named by the movie it lacks).
std::vector<std::filesystem::path> abandoned_native_captures(const std::filesystem::path& folder);

// Files a call's movie with its stems as an abandoned capture (`repair_abandoned_capture`);
// a movie the helper never wrote is first the stems' anchor. The filed path, or none.
std::optional<std::filesystem::path> repair_abandoned_native_capture(const std::filesystem::path& movie,
                                                                     const std::filesystem::path& pointer,
                                                                     const std::filesystem::path& meetings_folder);

// Run once at start-up: when no recording runs anywhere, files what a crashed recording
// left in `current.wav` and in `native-captures` and tells the user.
void notify_abandoned_capture(const AbandonedCaptureServices& services);

}  // namespace orvane::desktop_recording::commands
