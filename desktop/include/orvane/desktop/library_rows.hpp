// The rows of the recall workspace, the recently opened artifacts, the palette's current
// meeting and the activation nudge, whose bodies are the desktop's state files.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "orvane/desktop_dispatch/rows.hpp"

namespace orvane::desktop {

// What the running program hands in.
struct LibraryRowServices {
  // The meeting the assistant workspace names, validated as a meeting path; unset while
  // this build has no assistant workspace.
  std::function<std::optional<std::string>()> assistant_current_meeting;
};

// cmd_get_recall_workspace_state, cmd_set_recall_workspace_state, cmd_recent_artifacts,
// palette_current_meeting; cmd_mark_activation_nudge_shown (over the managed state).
void bind_library_rows(desktop_dispatch::Rows& rows, const LibraryRowServices& services);

}  // namespace orvane::desktop
