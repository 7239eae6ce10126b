// The calendar's saved-note lookup over the settings file and the task runtime's pool.
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/calendar_note_lookup.hpp"
#include "row_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

desktop_calendar::calendar_notes::CalendarNoteServices calendar_note_services(const RowServices& services) {
  return {services.app.settings, services.runtime};
}

void bind_calendar_note_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_calendar::bind_calendar_note_rows(rows, calendar_note_services(services));
}

}  // namespace orvane::desktop_app
