// The tray's update entry (`check-for-updates`) when it is picked: a check of its own
// that moves the entry to Checking and then to its result, or the install of a version
// the tray already offers. A pick while a check, download or install shows does nothing.
#pragma once

#include <functional>

#include "orvane/desktop_updates/update_install.hpp"

namespace orvane::desktop_updates::tray_update {

struct TrayUpdateServices {
  commands::UpdateInstallServices install;
};

// The tray's install action: the install command; a refusal is a notification and the
// entry's Failed state with its message.
void apply_update_state(const TrayUpdateServices& services);

// Runs on the task runtime (it blocks while it checks).
void activate_update_item(const TrayUpdateServices& services);

}  // namespace orvane::desktop_updates::tray_update
