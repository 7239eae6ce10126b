// Read-mostly lookups of the application's own state: whether a re-summarization is
// running, and the pointer to a recording a crash left unfinished. (The meeting prompt
// waiting for its window is taken in calendar_rows.hpp.)
#pragma once

#include <filesystem>
#include <optional>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_state/app_state.hpp"

namespace orvane::desktop_main::commands {

// `cmd_resummarize_status`: {running, path}, running exactly when a path is held; the
// path as text, bytes that are not UTF-8 replaced.
nlohmann::json resummarize_status(const desktop_state::AppState& state);

// The recording the pointer file names. A missing or unreadable pointer gives nothing
// and stays; one that does not name a regular file (checked without following a link)
// is removed, a failure to remove ignored.
std::optional<std::filesystem::path> read_abandoned_capture_pointer(const std::filesystem::path& pointer);

}  // namespace orvane::desktop_main::commands
