// The update rows over the running program's updater: the pages' check, the install and
// its cancel, what's new, and the development build's simulation.
#pragma once

#include <memory>
#include <string>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/update_progress.hpp"
#include "orvane/desktop_updates/release_notes.hpp"
#include "orvane/desktop_updates/update_checks.hpp"
#include "orvane/desktop_updates/update_install.hpp"

namespace orvane::desktop_updates::commands {

struct UpdateRowServices {
  // The application identifier: only a development one plays a simulation.
  std::string identifier;
  // The state whose install a cancel stops.
  std::shared_ptr<desktop_state::AppState> state;
  UpdateCheckServices checks;
  UpdateInstallServices install;
  WhatsNewServices whats_new;
  // What a simulation publishes through.
  desktop_state::commands::UpdateStateServices progress;
};

// cmd_check_for_updates, cmd_install_update, cmd_cancel_update_install,
// cmd_check_whats_new, cmd_get_whats_new, cmd_dismiss_whats_new, cmd_debug_simulate_update.
void bind_update_rows(desktop_dispatch::Rows& rows, const UpdateRowServices& services);

}  // namespace orvane::desktop_updates::commands
