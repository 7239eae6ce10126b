// The permission rows the onboarding page and the repair ask: cmd_pellum_request_permission,
// answered once the running shell's main thread ran the request, and
// cmd_reset_permission_entry.
#pragma once

#include <functional>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_settings::permission_requests {

struct PermissionRequestRowServices {
  // The running shell; null before the loop runs.
  std::function<desktop_state::Shell*()> shell;
};

void bind_permission_request_rows(desktop_dispatch::Rows& rows, const PermissionRequestRowServices& services);

}  // namespace orvane::desktop_settings::permission_requests
