#include "orvane/graph_projection/projection_database.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace orvane::graph_projection {

using storage::sqlite::Limit;

const ProjectionDatabasePolicy& projection_database_policy() {
  static const ProjectionDatabasePolicy policy{
      fmt::format("PRAGMA temp_store=MEMORY; PRAGMA page_size=4096; PRAGMA max_page_count={}; "
                  "PRAGMA cache_size=-8192; PRAGMA temp.page_size=4096; PRAGMA temp.max_page_count={}; "
                  "PRAGMA temp.cache_size=-4096; PRAGMA threads=0; PRAGMA journal_mode=MEMORY; "
                  "PRAGMA synchronous=OFF;",
                  projection_main_pages, projection_temp_pages),
      {
          {Limit::Length, 4'194'304},
          {Limit::SqlLength, 65'536},
          {Limit::Column, 64},
          {Limit::ExprDepth, 64},
          {Limit::CompoundSelect, 8},
          {Limit::VdbeOp, 100'000},
          {Limit::FunctionArg, 32},
          {Limit::Attached, 0},
          {Limit::LikePatternLength, 4096},
          {Limit::VariableNumber, 64},
          {Limit::TriggerDepth, 0},
          {Limit::WorkerThreads, 0},
      },
      {
          {"PRAGMA temp_store", 2},
          {"PRAGMA page_size", 4096},
          {"PRAGMA max_page_count", projection_main_pages},
          {"PRAGMA cache_size", -8192},
          {"PRAGMA temp.page_size", 4096},
          {"PRAGMA temp.max_page_count", projection_temp_pages},
          {"PRAGMA temp.cache_size", -4096},
          {"PRAGMA threads", 0},
      }};
  return policy;
}

const std::string_view projection_schema =
    "CREATE TABLE IF NOT EXISTS graph_metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS people (id INTEGER PRIMARY KEY, slug TEXT UNIQUE NOT NULL, name TEXT NOT NULL, "
    "aliases TEXT DEFAULT '[]', first_seen TEXT NOT NULL, last_seen TEXT NOT NULL, meeting_count INTEGER DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS meetings (id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT NULL, title TEXT NOT NULL, "
    "date TEXT NOT NULL, duration_secs INTEGER, content_type TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS people_meetings (person_id INTEGER REFERENCES people(id), "
    "meeting_id INTEGER REFERENCES meetings(id), role TEXT DEFAULT 'attendee', PRIMARY KEY (person_id, meeting_id));"
    "CREATE TABLE IF NOT EXISTS commitments (id INTEGER PRIMARY KEY, meeting_id INTEGER REFERENCES meetings(id), "
    "person_id INTEGER, text TEXT NOT NULL, status TEXT DEFAULT 'open', due_date TEXT, created_at TEXT NOT NULL, "
    "commitment_type TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS decisions (id INTEGER PRIMARY KEY, meeting_id INTEGER REFERENCES meetings(id), "
    "text TEXT NOT NULL, topic TEXT, authority TEXT);"
    "CREATE TABLE IF NOT EXISTS topics (id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL);"
    "CREATE TABLE IF NOT EXISTS meeting_topics (meeting_id INTEGER REFERENCES meetings(id), "
    "topic_id INTEGER REFERENCES topics(id), PRIMARY KEY (meeting_id, topic_id));"
    "CREATE INDEX IF NOT EXISTS idx_people_slug ON people(slug);"
    "CREATE INDEX IF NOT EXISTS idx_people_last_seen ON people(last_seen);"
    "CREATE INDEX IF NOT EXISTS idx_meetings_date ON meetings(date);"
    "CREATE INDEX IF NOT EXISTS idx_commitments_status ON commitments(status);"
    "CREATE INDEX IF NOT EXISTS idx_commitments_person ON commitments(person_id);"
    "CREATE INDEX IF NOT EXISTS idx_decisions_meeting ON decisions(meeting_id);";

std::expected<storage::sqlite::Connection, GraphError> open_projection_database(
    const ProjectionDatabasePolicy& policy) {
  auto db = storage::sqlite::Connection::open_memory_uri();
  if (!db) return std::unexpected(GraphError(std::move(db.error())));
  if (auto batch = db->exec(policy.pragma_batch); !batch) return std::unexpected(GraphError(std::move(batch.error())));
  // SQLite lowers a limit above its compiled ceiling without saying so: only the value
  // read back tells.
  for (const auto& [limit, value] : policy.limits) {
    if (const int read = db->set_limit(limit, value); read != value) {
      spdlog::warn("graph: SQLite limit {} reads back {} instead of {}", static_cast<int>(limit), read, value);
      return std::unexpected(graph_refusal("SQLite refused the bounded graph connection policy"));
    }
  }
  bool held = true;
  for (const auto& [query, required] : policy.read_backs) {
    auto value = db->query_int(query);
    if (!value) return std::unexpected(GraphError(std::move(value.error())));
    if (*value != required) {
      spdlog::warn("graph: \"{}\" reads back {} instead of {}", query, *value, required);
      held = false;
    }
  }
  if (!held) return std::unexpected(graph_refusal("SQLite refused the bounded memory-only graph policy"));
  if (auto schema = db->exec(std::string(projection_schema)); !schema)
    return std::unexpected(GraphError(std::move(schema.error())));
  return std::move(*db);
}

void bound_projection_statements(storage::sqlite::Connection& db, const ProjectionDeadline& deadline) {
  db.set_progress_handler(projection_progress_instructions, [deadline] { return deadline.elapsed(); });
}

std::expected<void, GraphError> check_projection_request(const PolicyProjectionRequest& request) {
  const auto within = [](std::uint64_t limit) -> std::expected<void, GraphError> {
    if (limit > projection_result_limit)
      return std::unexpected(graph_refusal("graph projection result limit exceeded"));
    return {};
  };
  return std::visit(
      [&](const auto& r) -> std::expected<void, GraphError> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, PolicyProjectionRequest::RebuildStats>) {
          return {};
        } else if constexpr (std::is_same_v<R, PolicyProjectionRequest::PersonProfile>) {
          return check_entity_field(r.selector.size());
        } else if constexpr (std::is_same_v<R, PolicyProjectionRequest::Commitments>) {
          if (auto ok = within(r.limit); !ok) return ok;
          return r.selector ? check_entity_field(r.selector->size()) : std::expected<void, GraphError>();
        } else {
          return within(r.limit);
        }
      },
      request.value);
}

bool request_computes_aliases(const PolicyProjectionRequest& request) {
  if (std::holds_alternative<PolicyProjectionRequest::RebuildStats>(request.value)) return true;
  const auto* people = std::get_if<PolicyProjectionRequest::People>(&request.value);
  return people != nullptr && people->include_stats;
}

}  // namespace orvane::graph_projection
