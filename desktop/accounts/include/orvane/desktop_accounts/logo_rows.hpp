// The organisation-logo rows over the places of this process: cmd_org_icon,
// cmd_org_logos_state, cmd_set_org_logos, cmd_clear_org_logos.
#pragma once

#include "orvane/desktop_dispatch/rows.hpp"

namespace orvane::desktop::org_icons {

void bind_logo_rows(desktop_dispatch::Rows& rows);

}  // namespace orvane::desktop::org_icons
