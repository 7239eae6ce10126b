// The command line's recording requests: `pellum record` drops a start request into
// the desktop-control queue when the desktop application runs; the application's
// poller keeps its heartbeat fresh, claims each request, starts the recording the way
// the tray does, waits a bounded time for it to become active and answers once.
#pragma once

#include <chrono>
#include <functional>

#include "orvane/desktop_recording/recording_start.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/dictation/desktop_control.hpp"

namespace orvane::desktop_recording::commands {

// How long a start may stay unconfirmed before the request is answered as failed, and
// how often the handler looks meanwhile.
inline constexpr std::chrono::seconds desktop_request_limit{12};
inline constexpr std::chrono::milliseconds desktop_request_poll{100};

struct DesktopRequestServices {
  RecordingStartServices start;
  // The monotonic clock and the wait between looks. Unset: steady_clock and a sleep.
  std::function<std::chrono::steady_clock::time_point()> now{};
  std::function<void(std::chrono::milliseconds)> sleep{};
  // Whether a recording process is alive according to the data directory. Unset: the
  // recording observation.
  std::function<bool()> recording_elsewhere{};
};

// The answer to one claimed start request; never fails, and blocks for at most about
// 12 seconds. A start refused because something already records (here or in another
// process) is answered `accepted` false with the refusal's text.
dictation::desktop_control::DesktopControlResponse accept_desktop_recording_request(
    desktop_state::AppState& state, const dictation::desktop_control::ClaimedDesktopControlRequest& claimed,
    const DesktopRequestServices& services);

// One pass of the poller (main::poll_desktop_control): the heartbeat written, every
// pending request claimed, answered and removed, oldest first.
void desktop_control_poll_once(desktop_state::AppState& state, const DesktopRequestServices& services);

}  // namespace orvane::desktop_recording::commands
