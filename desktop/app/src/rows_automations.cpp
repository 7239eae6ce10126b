// The Automations page's webhooks over the settings file and the task runtime's pool.
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/automations.hpp"
#include "row_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

desktop_library::automations::AutomationsServices automations_services(const RowServices& services) {
  return {services.app.settings, services.runtime};
}

void bind_automations_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_library::bind_automations_rows(rows, automations_services(services));
}

}  // namespace orvane::desktop_app
