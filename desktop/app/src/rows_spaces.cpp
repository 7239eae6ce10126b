// The spaces page's commands over the meetings folder the settings name, read afresh
// for each call, and the task runtime's pool.
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/space_commands.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

void bind_spaces_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_library::space_commands::bind_space_rows(
      rows, {[settings = services.app.settings] { return settings->load().output_dir; }, services.runtime});
}

}  // namespace orvane::desktop_app
