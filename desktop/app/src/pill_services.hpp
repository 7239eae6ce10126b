// The recording pill over the running program, for every place that asks it to follow
// the capture: the capture indicators, the libreta's fold and its close button.
#pragma once

#include <functional>
#include <memory>

#include "orvane/config/config.hpp"
#include "orvane/desktop_recording/recording_pill.hpp"
#include "orvane/desktop_state/app_state.hpp"

namespace orvane::desktop_app {

inline desktop_recording::commands::RecordingPillServices recording_pill_services(
    std::function<desktop_state::Shell*()> shell, std::shared_ptr<desktop_state::AppState> state,
    std::shared_ptr<const desktop_state::Settings> settings) {
  return {std::move(shell), std::move(state), std::move(settings), nullptr};
}

// Shows or hides the pill with whether a capture runs.
inline std::function<void(bool)> recording_pill_sync(std::function<desktop_state::Shell*()> shell,
                                                     std::shared_ptr<desktop_state::AppState> state,
                                                     std::shared_ptr<const desktop_state::Settings> settings) {
  return [services = recording_pill_services(std::move(shell), std::move(state), std::move(settings))](
             bool capture_active) { desktop_recording::commands::sync_recording_pill(services, capture_active); };
}

}  // namespace orvane::desktop_app
