// The screen-context status of a session as the context store keeps it: read, written
// and moved from state to state, each call on its own connection. Every transition
// reads the stored status, changes its own fields and writes it back under the
// session's "screen_context" metadata key, leaving the session's other metadata, state
// and times alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "orvane/graph/context_store.hpp"
#include "orvane/graph/screen_context.hpp"

namespace orvane::graph::context_store {

// The stored status, else the default one; a session that holds none of its own, or one
// that does not read, gets the default.
ScreenContextStatus screen_context_status_from_metadata(const ContextSession& session);

// None when no session has that id.
ContextResult<std::optional<ScreenContextStatus>> screen_context_status_for_session(std::string_view session_id);
// Stores `status` with `context_session_id` set to the session; an unknown session is
// "unknown context session '{}'".
ContextResult<ScreenContextStatus> set_screen_context_status(std::string_view session_id, ScreenContextStatus status);
// Links the directory (links resolved), then "waiting-for-first-capture".
ContextResult<ScreenContextStatus> mark_screen_context_waiting(std::string_view session_id,
                                                               const std::filesystem::path& dir);
// Appends the "screenshot-ref" event of the file (links resolved), then "capturing".
ContextResult<ScreenContextStatus> record_screen_capture_success(std::string_view session_id,
                                                                 const std::filesystem::path& screenshot,
                                                                 const DateTime& captured_at,
                                                                 std::uint32_t capture_index,
                                                                 std::uint64_t elapsed_seconds,
                                                                 std::uint64_t byte_size);
ContextResult<ScreenContextStatus> record_screen_capture_failure(std::string_view session_id, const DateTime& at,
                                                                 std::string_view error);
ContextResult<ScreenContextStatus> mark_screen_context_unavailable(std::string_view session_id,
                                                                   std::string_view error);
// "off", "permission-unavailable" and "cleaned" stay; every other state becomes "stopped".
ContextResult<ScreenContextStatus> mark_screen_context_stopped(std::string_view session_id, const DateTime& at);

// A path resolved with every link followed, as the screen-context operations name
// their files: missing, unreadable or holding a NUL byte is the I/O error.
ContextResult<std::filesystem::path> resolve_path(const std::filesystem::path& path);

}  // namespace orvane::graph::context_store
