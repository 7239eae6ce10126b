// The library's import over the running shell's file chooser, the settings file and
// the task runtime's pool.
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/meeting_import.hpp"
#include "row_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

desktop_library::meeting_import::ImportServices import_services(const RowServices& services) {
  return {services.shell, services.app.settings, services.runtime};
}

void bind_import_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_library::bind_meeting_import_rows(rows, import_services(services));
}

}  // namespace orvane::desktop_app
