// Rows of the context store as read, and the event insert that the store and the
// screen-context operations share: the lenient readings (unknown texts take their
// enumeration's first value, unparsable metadata an empty object) live in one place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvane/graph/context_store.hpp"

namespace orvane::graph::context_store::detail {

// How long a statement waits on another connection's lock.
constexpr int busy_timeout_ms = 5000;
// The nine session columns in table order, as a select names them.
constexpr std::string_view session_columns =
    "id, session_type, state, capture_mode, content_type, title, started_at, ended_at, metadata_json";

template <class T>
ContextResult<T> db_error(const storage::sqlite::Error& error) {
  return std::unexpected(ContextStoreError(error));
}

// The nine session columns in table order, from column 0.
ContextResult<ContextSession> read_session(const storage::sqlite::Statement& row);
// session_id, kind, target, linked_at, metadata_json.
ContextResult<ContextLink> read_link(const storage::sqlite::Statement& row);
// The twelve event columns in table order (event_select_columns()).
ContextResult<ContextEvent> read_event(const storage::sqlite::Statement& row);
std::string_view event_select_columns();
// The store for reading: an existing one is opened read-only, with no schema or pragma
// work; a missing one is made first.
ContextResult<Connection> open_read();

// A stored timestamp in local time, or the invalid-timestamp error with the stored text.
ContextResult<DateTime> read_timestamp(const std::string& stored);
// Text that does not parse reads as an empty object.
json::Json read_metadata(const std::string& stored);

// Inserts the event on `db` and reads it back.
ContextResult<ContextEvent> insert_event(Connection& db, std::string_view session_id, const NewContextEvent& event);

}  // namespace orvane::graph::context_store::detail
