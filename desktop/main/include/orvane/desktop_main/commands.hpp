// The desktop application's commands built on the shared recording state: asking the
// running recording to stop, and the start-up notice of a capture that ended in a
// crash. What they need from the rest of the application is passed in.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_state/stop_error.hpp"

namespace orvane::desktop_main::desktop_control {

// Whether the running desktop application's status file names `pid` and is fresh.
using OwnsPid = std::function<bool(std::uint32_t pid)>;

}  // namespace orvane::desktop_main::desktop_control

namespace orvane::desktop_main::commands {

// Stops this process's recording through its flags, or another process's through a
// stop request aimed at it (and SIGTERM, unless the desktop application owns it).
// `recording` and `stop_requested` are the application's shared flags. Fails with why
// nothing was stopped ("Not recording", for one).
std::expected<void, desktop_state::commands::StopError> request_recording_stop(
    std::atomic<bool>& recording, std::atomic<bool>& stop_requested,
    const desktop_main::desktop_control::OwnsPid& desktop_app_owns_pid);

}  // namespace orvane::desktop_main::commands
