// The rows behind the capture gates: the library's delete and discard commands, which
// ask through the running shell and do their file work on the table's blocking pool.
#include "rows.hpp"

#include "orvane/desktop_library/meeting_archive.hpp"
#include "orvane/desktop_sharing/share_links.hpp"
#include "row_services.hpp"

namespace orvane::desktop_app {

// A meeting that leaves the library is marked in the share ledger, so its link stops.
desktop_library::commands::DeleteMeetingServices delete_meeting_services(const RowServices& services) {
  desktop_library::commands::DeleteMeetingServices s;
  s.shell = services.shell;
  s.runtime = services.runtime;
  s.work.settings = services.app.settings;
  s.work.meeting_share_key = [settings = services.app.settings](const std::filesystem::path& note) {
    return desktop_sharing::sharing::meeting_share_key(*settings, note);
  };
  s.work.forget_share = [](const std::string& key) { desktop_sharing::sharing::mark_shares_removed(key); };
  return s;
}

desktop_library::commands::NoteDiscardServices note_discard_services(const RowServices& services) {
  const auto s = delete_meeting_services(services);
  desktop_library::commands::NoteDiscardServices discard;
  discard.work.settings = s.work.settings;
  discard.work.meeting_share_key = s.work.meeting_share_key;
  discard.work.forget_share = s.work.forget_share;
  discard.refresh_capture_indicators = [&setup = services.setup] {
    if (setup.refresh_capture_indicators) setup.refresh_capture_indicators();
  };
  return discard;
}

void bind_gates_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_library::bind_meeting_archive_rows(rows, delete_meeting_services(services), note_discard_services(services));
}

}  // namespace orvane::desktop_app
