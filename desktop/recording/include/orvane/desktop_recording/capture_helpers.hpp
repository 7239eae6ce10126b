// Small operations around recording that other commands call: the input-device list of
// the settings page, waiting until the capture owner has released `recording.pid`, the
// title the call prompt shows for a detected call, and moving a finished file (with its
// companions) into a folder for the post-meeting flow.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/desktop_recording/recording_error.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_recording::commands {

// `cmd_list_devices`: {devices (labels), entries ({name, label}, same order),
// configured_device (the `recording.device` setting unchanged, or null)}.
nlohmann::json device_list(const config::Config& config, const std::vector<capture::DetailedInputDevice>& devices);

// ---- Waiting for the capture owner to let go ---------------------------------------------

using SteadyClock = std::chrono::steady_clock;

// How a wait sleeps and reads the time; tests hand in a fake clock.
struct ReleaseWaitClock {
  std::function<void(std::chrono::milliseconds)> sleep;  // unset: a sleep resumed after signals
  std::function<SteadyClock::time_point()> now;          // unset: the monotonic clock
};

// Sleeps the whole duration; a signal only interrupts it for a moment.
void sleep_resuming_after_signals(std::chrono::nanoseconds duration);

// True once `pid_file` no longer exists (a failing look counts as gone), testing every
// 250 ms; false when `limit`, measured from the start, passed first. An absent file
// answers true without sleeping.
bool wait_for_release_within(const std::filesystem::path& pid_file, std::chrono::milliseconds limit,
                             const ReleaseWaitClock& clock = {});
// Returns once `pid_file` no longer exists, however long that takes.
void wait_for_release(const std::filesystem::path& pid_file, const ReleaseWaitClock& clock = {});

// ---- Moving into a folder ------------------------------------------------------------------

// Moves `file` into `folder` under its own name, then (with `move_companions`) each
// companion that exists, in order. A name already taken in the folder is refused rather
// than replaced. Fails with the failing rename's error, or a name without a file name.
std::expected<void, RecordingError> move_into_folder(const std::filesystem::path& file,
                                                     const std::filesystem::path& folder,
                                                     std::span<const std::filesystem::path> companions,
                                                     bool move_companions);

}  // namespace orvane::desktop_recording::commands
