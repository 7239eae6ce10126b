// The recording pill over the running program, for every place that asks it to follow
// the capture: the capture indicators, the libreta's fold and its close button.
#pragma once

#include <functional>
#include <memory>

#include "orvane/config/config.hpp"
#include "orvane/desktop_recording/recording_pill.hpp"
#include "orvane/desktop_state/app_state.hpp"

namespace orvane::desktop_app {

inline desktop::commands::RecordingPillServices recording_pill_services(std::function<desktop::Shell*()> shell,
                                                                        std::shared_ptr<desktop::AppState> state) {
  return {std::move(shell), std::move(state), [] { return config::Config::config_path(); }, nullptr};
}

// Shows or hides the pill with whether a capture runs.
inline std::function<void(bool)> recording_pill_sync(std::function<desktop::Shell*()> shell,
                                                     std::shared_ptr<desktop::AppState> state) {
  return [services = recording_pill_services(std::move(shell), std::move(state))](bool capture_active) {
    desktop::commands::sync_recording_pill(services, capture_active);
  };
}

}  // namespace orvane::desktop_app
