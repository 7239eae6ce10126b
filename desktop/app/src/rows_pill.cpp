// The recording pill's rows over the running shell: its window commands and the live
// feed from the data directory.
#include "orvane/desktop_recording/recording_pill.hpp"
#include "pill_services.hpp"
#include "row_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

desktop_recording::RecordingPillRowServices recording_pill_row_services(const RowServices& services) {
  desktop_recording::RecordingPillRowServices pill;
  pill.pill = recording_pill_services(services.shell, services.app.managed.state, services.app.settings);
  return pill;
}

void bind_pill_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_recording::bind_recording_pill_rows(rows, recording_pill_row_services(services));
}

}  // namespace orvane::desktop_app
