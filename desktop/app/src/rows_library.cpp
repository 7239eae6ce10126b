// The meeting library's rows over the settings file and the task runtime's pool.
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/library_digest_rows.hpp"
#include "orvane/desktop_library/meeting_edit_rows.hpp"
#include "orvane/desktop_library/meeting_library.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

void bind_meeting_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_library::bind_meeting_library_rows(rows, {services.app.settings, services.runtime});
  desktop_library::bind_library_digest_rows(rows, {services.app.settings, services.runtime, {}});
  desktop_library::bind_meeting_edit_rows(rows, {services.app.settings, services.runtime});
}

}  // namespace orvane::desktop_app
