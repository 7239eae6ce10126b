// The recording pill's buttons: cmd_recording_pill_action.
#pragma once

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_tray/tray_actions.hpp"

namespace orvane::desktop_tray::main {

void bind_pill_action_rows(desktop_dispatch::Rows& rows, const PillServices& pill);

}  // namespace orvane::desktop_tray::main
