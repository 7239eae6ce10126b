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
// Every session's events between the texts ?1 and ?2 whose instant, in whole seconds
// since the epoch, lies between ?3 and ?4, oldest first.
std::string window_events_statement();

}  // namespace orvane::graph::context_store::detail
