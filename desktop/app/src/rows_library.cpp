// The meeting library's rows over the settings file and the task runtime's pool.
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/library_digest_rows.hpp"
#include "orvane/desktop_library/meeting_edit_rows.hpp"
#include "orvane/desktop_library/meeting_library.hpp"
#include "row_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

desktop_library::MeetingLibraryRowServices meeting_library_row_services(const RowServices& services) {
  return {services.app.settings, services.runtime};
}

desktop_library::LibraryDigestRowServices library_digest_row_services(const RowServices& services) {
  return {services.app.settings, services.runtime, {}};
}

desktop_library::MeetingEditRowServices meeting_edit_row_services(const RowServices& services) {
  return {services.app.settings, services.runtime};
}

void bind_meeting_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_library::bind_meeting_library_rows(rows, meeting_library_row_services(services));
  desktop_library::bind_library_digest_rows(rows, library_digest_row_services(services));
  desktop_library::bind_meeting_edit_rows(rows, meeting_edit_row_services(services));
}

}  // namespace orvane::desktop_app
