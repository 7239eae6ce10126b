// The calendar watch's and the Google warm-up's set-up slots in the running program.
#pragma once

#include "orvane/desktop/google_refresh_loop.hpp"
#include "orvane/desktop/setup.hpp"

namespace orvane::desktop_app {

// The Google refresh this build reaches: unset members until the Google refresh is here,
// so its warm-up and retries do nothing.
desktop::google_calendar::GoogleRefreshServices google_refresh_services();

// Fills `calendar_watch_loop`, and `calendar_refresh_loop` once a warm-up exists.
void add_calendar_watch_setup_services(desktop::setup::SetupServices& services);

}  // namespace orvane::desktop_app
