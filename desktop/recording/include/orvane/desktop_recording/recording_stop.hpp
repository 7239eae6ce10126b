// The pages' stop: the shared stop request on a blocking worker, the capture
// indicators refreshed once it was accepted, and its refusal as a recording user error.
// The command does not wait for the recording to end.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>

#include "orvane/base/error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/stop_error.hpp"

namespace orvane::desktop_recording::commands {

struct RecordingStopServices {
  // Whether the running desktop application's heartbeat names `pid`. Unset: the
  // desktop-control heartbeat is read.
  std::function<bool(std::uint32_t pid)> desktop_app_owns_pid;
  std::function<void()> refresh_capture_indicators;
};

// The stop itself, on the caller's thread: null or the refusal.
std::expected<void, desktop_state::commands::StopError> stop_recording_now(desktop_state::AppState& state,
                                                                           const RecordingStopServices& services);

// A stop's failure text as the pages get it: its code chosen for a stop, logged under
// "recording_stop".
UserError stop_user_error(std::string_view text);

}  // namespace orvane::desktop_recording::commands
