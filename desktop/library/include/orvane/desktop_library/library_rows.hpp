// The rows of the recall workspace, the recently opened artifacts, the palette's current
// meeting and the activation nudge, whose bodies are the desktop's state files.
#pragma once

#include <memory>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_library {

// cmd_get_recall_workspace_state, cmd_set_recall_workspace_state, cmd_recent_artifacts,
// palette_current_meeting (the last two over the settings); cmd_mark_activation_nudge_shown
// (over the managed state).
void bind_library_rows(desktop_dispatch::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings);

}  // namespace orvane::desktop_library
