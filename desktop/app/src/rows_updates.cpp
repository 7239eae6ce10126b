// The update rows this build binds: the pages' own check. Installing, cancelling, the
// development simulation and what's new are not part of this build.
#include "orvane/desktop_dispatch/command.hpp"
#include "rows.hpp"
#include "updates.hpp"

namespace orvane::desktop_app {

void bind_update_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  rows.bind("cmd_check_for_updates",
            desktop_dispatch::command([checks = update_check_services(services.app, services.shell,
                                                                      services.setup.main_window)] {
              return desktop::commands::cmd_check_for_updates(checks);
            }));
}

}  // namespace orvane::desktop_app
