// The memory-only database one projection lives in: opened fresh, held to a small
// resource policy that is read back before anything is trusted to it, and given the
// projection schema. The run that fills and answers it (run_bounded_projection) is
// declared with it; nothing of a projection outlives its run.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/graph_projection/budget.hpp"
#include "orvane/graph_projection/graph_error.hpp"
#include "orvane/graph_projection/request.hpp"
#include "orvane/storage/sqlite.hpp"

namespace orvane::graph_projection {

// The most rows any answer may ask for.
inline constexpr std::uint64_t projection_result_limit = 10'000;
// 4096-byte pages: 256 MiB of main database and 128 MiB of temporary tables, room for
// a projection of 50,000 notes.
inline constexpr std::int64_t projection_main_pages = 65'536;
inline constexpr std::int64_t projection_temp_pages = 32'768;
// Statements are checked against the deadline every this many instructions.
inline constexpr int projection_progress_instructions = 1000;

// What a projection database is held to: the pragma batch run right after opening,
// the connection limits set and read back one by one, and the pragma values read back.
struct ProjectionDatabasePolicy {
  std::string pragma_batch;
  std::vector<std::pair<storage::sqlite::Limit, int>> limits;
  std::vector<std::pair<std::string_view, std::int64_t>> read_backs;
};
const ProjectionDatabasePolicy& projection_database_policy();

// The tables and indexes the rebuild fills, as one batch.
extern const std::string_view projection_schema;

// A fresh ":memory:" database under `policy`, its schema created. A limit read back
// different from the one set: "SQLite refused the bounded graph connection policy"; a
// pragma: "SQLite refused the bounded memory-only graph policy".
std::expected<storage::sqlite::Connection, GraphError> open_projection_database(
    const ProjectionDatabasePolicy& policy = projection_database_policy());

// From now on every statement on `db` fails with SQLite's interrupt error once the
// clock reaches `deadline`.
void bound_projection_statements(storage::sqlite::Connection& db, const ProjectionDeadline& deadline);

// The refusals made before any database exists: a limit over 10,000, a selector over
// the entity field budget.
std::expected<void, GraphError> check_projection_request(const PolicyProjectionRequest& request);
// Whether the rebuild computes alias suggestions and clusters for `request`.
bool request_computes_aliases(const PolicyProjectionRequest& request);

}  // namespace orvane::graph_projection
