// The Automations page's webhooks over the settings file and the task runtime's pool.
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/automations.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

void bind_automations_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_library::bind_automations_rows(rows, {services.app.settings, services.runtime});
}

}  // namespace orvane::desktop_app
