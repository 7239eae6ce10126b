#include "orvane/graph/screen_context_store.hpp"

#include <functional>
#include <limits>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"

#include "context_rows.hpp"

namespace orvane::graph::context_store {

namespace fs = std::filesystem;

namespace {

ContextStoreError unknown_session(std::string_view session_id) {
  return ContextStoreError::InvalidRequest{fmt::format("unknown context session '{}'", session_id)};
}

DateTime now_local() { return base::timefmt::to_local(base::timefmt::Clock::now()); }

// One read, change and write of the stored status.
ContextResult<ScreenContextStatus> transition(std::string_view session_id,
                                              const std::function<void(ScreenContextStatus&)>& change) {
  auto current = screen_context_status_for_session(session_id);
  if (!current) return std::unexpected(std::move(current.error()));
  if (!*current) return std::unexpected(unknown_session(session_id));
  change(**current);
  return set_screen_context_status(session_id, std::move(**current));
}

}  // namespace

ContextResult<fs::path> resolve_path(const fs::path& path) {
  // A NUL would end the name early at the system call and resolve another path.
  if (path.native().find('\0') != std::string::npos)
    return std::unexpected(ContextStoreError(IoError(IoErrorKind::InvalidInput, "path contains a NUL byte")));
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::unexpected(ContextStoreError(IoError::from_error_code(ec)));
  return resolved;
}

ScreenContextStatus screen_context_status_from_metadata(const ContextSession& session) {
  return screen_context_status_for_session(session.id, session.metadata);
}

ContextResult<std::optional<ScreenContextStatus>> screen_context_status_for_session(std::string_view session_id) {
  auto db = open_db_at(db_path());
  if (!db) return std::unexpected(std::move(db.error()));
  auto session = query_session_by_id(*db, session_id);
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session) return std::optional<ScreenContextStatus>();
  return std::optional<ScreenContextStatus>(screen_context_status_from_metadata(**session));
}

ContextResult<ScreenContextStatus> set_screen_context_status(std::string_view session_id, ScreenContextStatus status) {
  auto db = open_db_at(db_path());
  if (!db) return std::unexpected(std::move(db.error()));
  auto session = query_session_by_id(*db, session_id);
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session) return std::unexpected(unknown_session(session_id));
  status.context_session_id = std::string(session_id);
  json::Json patch = json::Json::object();
  patch[std::string(screen_context_member)] = json::write(status);
  if (auto applied = apply_session_state(*db, session_id, (*session)->state, std::nullopt, std::nullopt,
                                         std::nullopt, patch);
      !applied)
    return std::unexpected(std::move(applied.error()));
  return status;
}

ContextResult<ScreenContextStatus> mark_screen_context_waiting(std::string_view session_id, const fs::path& dir) {
  auto resolved = resolve_path(dir);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (auto linked = upsert_link(session_id, ContextLinkKind::ScreenshotDirectory, path_text(*resolved),
                                json::Json::object());
      !linked)
    return std::unexpected(std::move(linked.error()));
  return transition(session_id, [](ScreenContextStatus& status) {
    status.worker_started_at = now_local();
    status.worker_stopped_at.reset();
    status.most_recent_error.reset();
    status.state = ScreenContextState::WaitingForFirstCapture;
  });
}

ContextResult<ScreenContextStatus> record_screen_capture_success(std::string_view session_id,
                                                                 const fs::path& screenshot,
                                                                 const DateTime& captured_at,
                                                                 std::uint32_t capture_index,
                                                                 std::uint64_t elapsed_seconds,
                                                                 std::uint64_t byte_size) {
  auto resolved = resolve_path(screenshot);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  NewContextEvent event;
  event.observed_at = captured_at;
  event.source = ContextEventSource::ScreenshotRef;
  event.artifact_path = path_text(*resolved);
  event.metadata = json::Json::object();
  event.metadata["byte_size"] = byte_size;
  event.metadata["capture_index"] = capture_index;
  event.metadata["elapsed_seconds"] = elapsed_seconds;
  if (auto appended = append_event(session_id, event); !appended) return std::unexpected(std::move(appended.error()));
  return transition(session_id, [&](ScreenContextStatus& status) {
    status.last_attempt_at = captured_at;
    status.last_successful_capture_at = captured_at;
    if (status.successful_capture_count < std::numeric_limits<std::uint64_t>::max()) ++status.successful_capture_count;
    status.most_recent_error.reset();
    status.state = ScreenContextState::Capturing;
  });
}

ContextResult<ScreenContextStatus> record_screen_capture_failure(std::string_view session_id, const DateTime& at,
                                                                 std::string_view error) {
  return transition(session_id, [&](ScreenContextStatus& status) {
    status.last_attempt_at = at;
    status.most_recent_error = std::string(error);
    status.state = ScreenContextState::CaptureDegraded;
  });
}

ContextResult<ScreenContextStatus> mark_screen_context_unavailable(std::string_view session_id,
                                                                   std::string_view error) {
  return transition(session_id, [&](ScreenContextStatus& status) {
    status.last_attempt_at = now_local();
    status.most_recent_error = std::string(error);
    status.state = ScreenContextState::PermissionUnavailable;
  });
}

ContextResult<ScreenContextStatus> mark_screen_context_stopped(std::string_view session_id, const DateTime& at) {
  return transition(session_id, [&](ScreenContextStatus& status) {
    status.worker_stopped_at = at;
    switch (status.state) {
      case ScreenContextState::Off:
      case ScreenContextState::PermissionUnavailable:
      case ScreenContextState::Cleaned: break;
      default: status.state = ScreenContextState::Stopped;
    }
  });
}

}  // namespace orvane::graph::context_store
