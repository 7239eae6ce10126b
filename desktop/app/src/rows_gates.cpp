// The rows behind the capture gates: the library's delete command, which asks through
// the running shell and does its file work on the table's blocking pool.
#include "rows.hpp"

#include "orvane/desktop/meeting_archive.hpp"

namespace orvane::desktop_app {

// The share records are not part of this build: the deletion skips their clean-up.
void bind_gates_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop::commands::DeleteMeetingServices s;
  s.shell = services.shell;
  s.runtime = services.runtime;
  desktop::bind_meeting_archive_rows(rows, s);
}

}  // namespace orvane::desktop_app
