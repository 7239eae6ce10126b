// The organisation-logo rows over the places of this process: cmd_org_icon,
// cmd_org_logos_state, cmd_set_org_logos, cmd_clear_org_logos.
#pragma once

#include <memory>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_accounts::org_icons {

void bind_logo_rows(desktop_dispatch::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings);

}  // namespace orvane::desktop_accounts::org_icons
