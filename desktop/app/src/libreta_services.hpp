// The libreta's services over the running program, for every place that opens it: the
// note rows, the recording pill's button and the note beside a recording that starts.
#pragma once

#include <functional>
#include <memory>

#include "orvane/config/config.hpp"
#include "orvane/desktop_libreta/libreta_window.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "meeting_window_services.hpp"
#include "pill_services.hpp"

namespace orvane::desktop_app {

inline desktop_libreta::commands::LibretaServices program_libreta_services(
    std::function<desktop_state::Shell*()> shell, std::shared_ptr<desktop_state::AppState> state,
    std::shared_ptr<const desktop_state::Settings> settings) {
  desktop_libreta::commands::LibretaServices libreta;
  libreta.settings = std::move(settings);
  libreta.meeting_window_of = meeting_window_locator(shell);
  libreta.sync_recording_pill = recording_pill_sync(std::move(shell), std::move(state), libreta.settings);
  return libreta;
}

}  // namespace orvane::desktop_app
