// The statements that select sessions or events by a window of time, apart from their
// callers so that a test can read their query plans: each must search an index, never
// scan a table, or a heavy user's store makes every moment lookup slow.
#pragma once

#include <string>

namespace orvane::graph::context_store::detail {

// The sessions that may cover an instant, newest start first: ?1 bounds `started_at`
// from above, ?2 `ended_at` from below.
std::string covering_session_statement();
// One session's events (?1), oldest first, within the optional bounds ?2 and ?3.
std::string session_events_statement();
// The id and stored text of one session's events (?1) within the optional bounds ?2
// and ?3, and of every session's between ?1 and ?2, read from their index alone: the
// text bounds reach hours past a window, so most rows are dropped on their instant
// before a whole row is read.
std::string session_instants_statement();
std::string window_instants_statement();

}  // namespace orvane::graph::context_store::detail
