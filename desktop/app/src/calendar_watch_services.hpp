// The calendar watch's and the Google warm-up's set-up slots in the running program.
#pragma once

#include "orvane/desktop_calendar/google_refresh_loop.hpp"
#include "orvane/desktop_main/setup.hpp"

namespace orvane::desktop_app {

// The Google refresh of the running program: the settings generation, the on-demand
// refresh and the start-up warm-up.
desktop::google_calendar::GoogleRefreshServices google_refresh_services();

// Fills `calendar_watch_loop` and `calendar_refresh_loop` (the warm-up).
void add_calendar_watch_setup_services(desktop::setup::SetupServices& services);

}  // namespace orvane::desktop_app
