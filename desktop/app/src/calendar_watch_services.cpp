// The calendar watch's and the Google warm-up's set-up slots.
#include "calendar_watch_services.hpp"

#include "orvane/desktop_calendar/calendar_sources.hpp"
#include "orvane/desktop_calendar/calendar_watch.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/desktop_calendar/google_refresh.hpp"

namespace orvane::desktop_app {

desktop_calendar::google_calendar::GoogleRefreshServices google_refresh_services(
    std::shared_ptr<const desktop_state::Settings> settings) {
  namespace gc = desktop_calendar::google_calendar;
  gc::GoogleRefreshServices services;
  services.settings_generation = [] { return gc::settings_generation(); };
  services.refresh_google_now = [settings] { (void)gc::refresh_google_now(settings); };
  services.startup_warmup = [settings] { gc::startup_warmup(settings); };
  return services;
}

void add_calendar_watch_setup_services(desktop_main::setup::SetupServices& services) {
  // A failed Google refresh's quick retry goes through the same services.
  desktop_calendar::google_calendar::set_refresh_services(
      [settings = services.settings] { return google_refresh_services(settings); });
  services.calendar_watch_loop = [] {
    desktop_calendar::calendar_watch::calendar_watch_loop(desktop_calendar::calendar_watch::process_watch_services());
  };
  // The set-up runs this slot on a thread of its own: the warm-up runs there, once.
  if (auto google = google_refresh_services(services.settings); google.startup_warmup)
    services.calendar_refresh_loop = std::move(google.startup_warmup);
}

}  // namespace orvane::desktop_app
