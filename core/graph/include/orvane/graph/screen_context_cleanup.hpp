// A session's screenshots, kept consistent with its references when they change: the
// cleanup after summary (or a discard) removes the screenshot directories and every
// reference to them and marks the status "cleaned"; the relink points the references
// at the directory the job queue moved them to. Both stay inside the data directory's
// "screens" folder: nothing outside it is removed, no reference is pointed outside it,
// and the folder itself is never removed nor linked.
#pragma once

#include <filesystem>
#include <string_view>

#include "orvane/graph/context_store.hpp"
#include "orvane/graph/screen_context.hpp"

namespace orvane::graph::context_store {

// The status as written. A directory that could not be removed is a warning after the
// references are gone; an unknown session is an error, and what was removed stays so.
ContextResult<ScreenContextStatus> cleanup_screen_context(std::string_view session_id);

// Rewrites the session's "screenshot-directory" link and its "screenshot-ref" events
// from the old directory to `new_dir`, all or nothing. Nothing is moved or checked on disk.
ContextResult<void> relink_screen_context_directory(std::string_view session_id, const std::filesystem::path& new_dir);

}  // namespace orvane::graph::context_store
