// The Google Calendar client's commands, which need nothing of the running program but
// its settings and the keyring, and the account connection over the program's
// opener, main window and task runtime, which reads the new account's calendars before
// it answers.
#include "orvane/desktop_calendar/calendar_sources.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/desktop_calendar/google_connect.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_state/links.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

desktop_calendar::google_calendar::ConnectServices google_connect_services(const RowServices& services) {
  desktop_calendar::google_calendar::ConnectServices s;
  s.settings = services.app.settings;
  s.open_browser = program_link_opener<desktop_calendar::google_calendar::CalendarError,
                                       desktop_calendar::google_calendar::CalendarError::BrowserNotOpened>();
  s.show_main_window = [shell = services.shell, &setup = services.setup] {
    if (auto* running = shell()) desktop_main::commands::show_main_window(*running, setup.main_window);
  };
  s.runtime = services.runtime;
  s.refresh_now = [settings = services.app.settings] {
    return desktop_calendar::google_calendar::refresh_google_now(settings);
  };
  return s;
}

void bind_google_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_calendar::bind_google_client_rows(rows, services.app.settings);
  desktop_calendar::bind_google_connect_rows(rows, google_connect_services(services));
}

}  // namespace orvane::desktop_app
