// The calendar watch's and the Google warm-up's set-up slots in the running program.
#pragma once

#include <memory>

#include "orvane/desktop_calendar/google_refresh_loop.hpp"
#include "orvane/desktop_main/setup.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_app {

// The Google refresh of the running program: the settings generation, the on-demand
// refresh and the start-up warm-up, reading through `settings`.
desktop_calendar::google_calendar::GoogleRefreshServices google_refresh_services(
    std::shared_ptr<const desktop_state::Settings> settings);

// Fills `calendar_watch_loop` and `calendar_refresh_loop` (the warm-up), which read
// through the set-up's `settings`.
void add_calendar_watch_setup_services(desktop_main::setup::SetupServices& services);

}  // namespace orvane::desktop_app
