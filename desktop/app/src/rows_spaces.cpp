// The spaces page's commands over the meetings folder the settings name, read afresh
// for each call, and the task runtime's pool.
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/space_commands.hpp"
#include "row_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

desktop_library::space_commands::SpaceRowServices space_row_services(const RowServices& services) {
  return {[settings = services.app.settings] { return settings->load().output_dir; }, services.runtime};
}

void bind_spaces_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_library::space_commands::bind_space_rows(rows, space_row_services(services));
}

}  // namespace orvane::desktop_app
