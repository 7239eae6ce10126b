// The program's rows: each area's binder, in one place, so the tests bind what the
// program binds.
#include "rows.hpp"

namespace orvane::desktop_app {

void bind_program_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  // ---- Each area binds its rows ----
  bind_actions_rows(rows, services);
  bind_core_rows(rows, services);
  bind_window_rows(rows, services);
  bind_logo_rows(rows, services);
  bind_notice_rows(rows, services);
  bind_calendar_rows(rows, services);
  bind_update_rows(rows, services);
  bind_settings_and_window_rows(rows, services);
}

}  // namespace orvane::desktop_app
