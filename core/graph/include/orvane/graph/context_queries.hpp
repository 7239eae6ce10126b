// The read-only questions the `context` command asks of "context.db": one session by
// id, the latest one, the one linked to an artifact or covering an instant, the events
// of a session or a time window, a text search over events and the verified
// screenshots of a session. Each call opens its own read-only connection.
//
// The store writes every instant with the local offset of its own moment, so after a
// daylight-saving change or travel the stored texts no longer sort as the instants do.
// The statements therefore select through the indexes with text bounds widened by as
// much as an offset may move a wall clock (12 hours below, 14 above), and the rows are
// filtered and ordered by the instant they name, ties by row id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/graph/context_output.hpp"
#include "orvane/graph/context_store.hpp"
#include "orvane/graph/screen_context.hpp"

namespace orvane::graph::context_store {

// The answer of `get_screen_context`: `session` left out when absent, `reason` only
// when no image was found.
struct ScreenContextResult {
  std::optional<ContextSession> session;
  ScreenContextStatus status;
  std::vector<ScreenContextImage> images;
  std::optional<std::string> reason;
};

inline constexpr std::uint32_t max_screen_images = 3;

ContextResult<std::optional<ContextSession>> get_session(std::string_view id);
// The session that started last.
ContextResult<std::optional<ContextSession>> latest_context_session();
// The session of the most recently linked artifact whose target is exactly `target`.
ContextResult<std::optional<ContextSession>> get_session_for_artifact(std::string_view target);
// The latest-starting session that started at or before `at` and had not ended before it.
ContextResult<std::optional<ContextSession>> get_session_covering_time(const DateTime& at);
// Oldest first, both bounds inclusive.
ContextResult<std::vector<ContextEvent>> list_events_for_session(std::string_view id,
                                                                 const std::optional<DateTime>& since,
                                                                 const std::optional<DateTime>& until);
ContextResult<std::vector<ContextEvent>> list_events_in_window(const DateTime& start, const DateTime& end);
// Events whose app, bundle, window title, URL, domain or artifact path contains the query
// ignoring ASCII case; "%" and "_" in the query stay wildcards. Newest first, at most
// `limit`.
ContextResult<std::vector<ContextEvent>> search_events(std::string_view query, std::uint32_t limit);
// Up to `limit` (1 to 3) screenshots of the session that are PNG files inside both the
// screens folder and a screenshot directory linked to the session, nearest the anchor
// (now when absent) first.
ContextResult<ScreenContextResult> get_screen_context(std::string_view session_id, const std::optional<DateTime>& anchor,
                                                      std::uint32_t limit);

json::Json to_json(const ContextSession& session);
json::Json to_json(const ScreenContextResult& result);

}  // namespace orvane::graph::context_store
