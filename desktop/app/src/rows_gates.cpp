// The rows behind the capture gates: the library's delete and discard commands, which
// ask through the running shell and do their file work on the table's blocking pool.
#include "rows.hpp"

#include "orvane/desktop/meeting_archive.hpp"

namespace orvane::desktop_app {

// The share records are not part of this build: the deletion skips their clean-up.
void bind_gates_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop::commands::DeleteMeetingServices s;
  s.shell = services.shell;
  s.runtime = services.runtime;
  desktop::commands::NoteDiscardServices discard;
  discard.refresh_capture_indicators = [&setup = services.setup] {
    if (setup.refresh_capture_indicators) setup.refresh_capture_indicators();
  };
  desktop::bind_meeting_archive_rows(rows, s, discard);
}

}  // namespace orvane::desktop_app
