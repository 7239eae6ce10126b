// The calendar's saved-note lookup over the settings file and the task runtime's pool.
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/calendar_note_lookup.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

void bind_calendar_note_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_calendar::bind_calendar_note_rows(rows, {services.app.settings, services.runtime});
}

}  // namespace orvane::desktop_app
