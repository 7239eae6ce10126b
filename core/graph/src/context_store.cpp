#include "orvane/graph/context_store.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"

#include "context_rows.hpp"

namespace orvane::graph::context_store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view pragma_batch = "PRAGMA foreign_keys=ON; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";

constexpr std::string_view schema_batch = R"sql(
CREATE TABLE IF NOT EXISTS context_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS context_sessions (
  id TEXT PRIMARY KEY,
  session_type TEXT NOT NULL,
  state TEXT NOT NULL,
  capture_mode TEXT,
  content_type TEXT,
  title TEXT,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  metadata_json TEXT NOT NULL DEFAULT '{}'
);
CREATE TABLE IF NOT EXISTS context_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL REFERENCES context_sessions(id) ON DELETE CASCADE,
  observed_at TEXT NOT NULL,
  source TEXT NOT NULL,
  app_name TEXT,
  bundle_id TEXT,
  window_title TEXT,
  url TEXT,
  domain TEXT,
  artifact_path TEXT,
  privacy_scope TEXT NOT NULL DEFAULT 'normal',
  metadata_json TEXT NOT NULL DEFAULT '{}'
);
CREATE TABLE IF NOT EXISTS context_links (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL REFERENCES context_sessions(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  target TEXT NOT NULL,
  linked_at TEXT NOT NULL,
  metadata_json TEXT NOT NULL DEFAULT '{}',
  UNIQUE(session_id, kind, target)
);
CREATE INDEX IF NOT EXISTS idx_context_sessions_started_at ON context_sessions(started_at);
CREATE INDEX IF NOT EXISTS idx_context_sessions_state ON context_sessions(state);
CREATE INDEX IF NOT EXISTS idx_context_events_session_time ON context_events(session_id, observed_at);
CREATE INDEX IF NOT EXISTS idx_context_events_time ON context_events(observed_at);
CREATE INDEX IF NOT EXISTS idx_context_events_source ON context_events(source);
CREATE INDEX IF NOT EXISTS idx_context_links_kind_target ON context_links(kind, target);
CREATE INDEX IF NOT EXISTS idx_context_links_session ON context_links(session_id, linked_at);
)sql";

constexpr std::string_view event_columns =
    "id, session_id, observed_at, source, app_name, bundle_id, window_title, url, domain, artifact_path, "
    "privacy_scope, metadata_json";

// Taken by every start that opened the store, whether or not its insert succeeds, so
// two sessions of one process in one millisecond still get two ids.
std::atomic<std::uint64_t> session_sequence{0};
// A forked child is a new process: its sessions count from 0 again under its own pid.
[[maybe_unused]] const bool sequence_reset_on_fork = [] {
  return ::pthread_atfork(nullptr, nullptr, [] { session_sequence.store(0); }) == 0;
}();

// Made 0600 before SQLite sees it, so a new store is never readable by others, whatever
// the umask; SQLite gives "-wal" and "-shm" the database's mode. An existing entry
// (a link included) is left to the no-follow open.
void create_private_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

json::Json sorted(const json::Json& value) {
  if (value.is_array()) {
    json::Json out = json::Json::array();
    for (const auto& item : value) out.push_back(sorted(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::pair<std::string, const json::Json*>> members;
  for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Json out = json::Json::object();
  for (const auto& [key, member] : members) out[key] = sorted(*member);
  return out;
}

json::Json merged(json::Json current, const json::Json& patch) {
  if (patch.is_null()) return current;
  if (!patch.is_object()) return patch;
  if (!current.is_object()) current = json::Json::object();
  for (auto it = patch.begin(); it != patch.end(); ++it) current[it.key()] = it.value();
  return current;
}

// The first session row a bound select gives, or none.
ContextResult<std::optional<ContextSession>> first_session(storage::sqlite::Statement& select) {
  auto row = select.step();
  if (!row) return detail::db_error<std::optional<ContextSession>>(row.error());
  if (!*row) return std::optional<ContextSession>();
  auto session = detail::read_session(select);
  if (!session) return std::unexpected(std::move(session.error()));
  return std::optional<ContextSession>(std::move(*session));
}

}  // namespace

std::string ContextStoreError::text() const {
  struct Text {
    std::string operator()(const Database& e) const { return fmt::format("SQLite error: {}", e.error.message); }
    std::string operator()(const Io& e) const { return fmt::format("IO error: {}", e.error.text()); }
    std::string operator()(const Json& e) const { return fmt::format("JSON error: {}", e.message); }
    std::string operator()(const InvalidTimestamp& e) const {
      return fmt::format("invalid timestamp '{}': {}", e.stored, e.reason);
    }
    std::string operator()(const InvalidRequest& e) const {
      return fmt::format("invalid context request: {}", e.message);
    }
  };
  return std::visit(Text{}, value);
}

std::string_view text(ContextSessionType v) { return json::enum_form(v); }
std::string_view text(ContextSessionState v) { return json::enum_form(v); }
std::string_view text(ContextEventSource v) { return json::enum_form(v); }
std::string_view text(ContextPrivacyScope v) { return json::enum_form(v); }
std::string_view text(ContextLinkKind v) { return json::enum_form(v); }
std::string_view text(CaptureMode v) { return json::enum_form(v); }

std::string store_timestamp(const DateTime& at) { return base::timefmt::format_rfc3339(at); }

ContextResult<std::string> metadata_text(const json::Json& metadata) {
  if (metadata.is_null() || (metadata.is_object() && metadata.empty())) return std::string("{}");
  try {
    return sorted(metadata).dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(ContextStoreError::Json{e.what()});
  }
}

std::string path_text(const fs::path& path) { return base::text::to_valid_utf8(path.native()); }

fs::path db_path() {
  (void)base::ensure_data_dir();
  return base::data_dir() / "context.db";
}

ContextResult<Connection> open_db_at(const fs::path& path) {
  create_private_file(path);
  auto db = Connection::open(path, detail::busy_timeout_ms);
  if (!db) return detail::db_error<Connection>(db.error());
  if (auto done = db->exec(std::string(pragma_batch)); !done) return detail::db_error<Connection>(done.error());
  if (auto done = db->exec(std::string(schema_batch)); !done) return detail::db_error<Connection>(done.error());
  if (auto done = db->exec("INSERT INTO context_meta(key, value) VALUES('schema_version', '1') "
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
      !done)
    return detail::db_error<Connection>(done.error());
  storage::sqlite::narrow_store_files(path);
  return std::move(*db);
}

ContextResult<std::optional<ContextSession>> query_session_by_id(Connection& db, std::string_view id) {
  auto select = db.prepare(fmt::format("SELECT {} FROM context_sessions WHERE id = ?1", detail::session_columns));
  if (!select) return detail::db_error<std::optional<ContextSession>>(select.error());
  if (auto bound = select->bind(1, id); !bound) return detail::db_error<std::optional<ContextSession>>(bound.error());
  return first_session(*select);
}

ContextResult<ContextSession> start_session(const NewContextSession& session) {
  auto db = open_db_at(db_path());
  if (!db) return std::unexpected(std::move(db.error()));
  const std::uint64_t sequence = session_sequence.fetch_add(1);
  const DateTime& at = session.started_at;
  const std::string id = fmt::format("ctx-{}-{:04}{:02}{:02}{:02}{:02}{:02}{:03}-{}-{}", text(session.session_type),
                                     at.year, at.month, at.day, at.hour, at.minute, at.second,
                                     at.nanosecond / 1'000'000, ::getpid(), sequence);
  auto metadata = metadata_text(session.metadata);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  auto insert = db->prepare(
      "INSERT INTO context_sessions(id, session_type, state, capture_mode, content_type, title, started_at, "
      "ended_at, metadata_json) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8)");
  if (!insert) return detail::db_error<ContextSession>(insert.error());
  std::optional<std::string_view> mode, content;
  if (session.capture_mode) mode = text(*session.capture_mode);
  if (session.content_type) content = note::markdown::written_form(*session.content_type);
  for (auto bound : {insert->bind(1, std::string_view(id)), insert->bind(2, text(session.session_type)),
                     insert->bind(3, text(ContextSessionState::Active)), insert->bind(4, mode),
                     insert->bind(5, content), insert->bind(6, session.title),
                     insert->bind(7, std::string_view(store_timestamp(at))), insert->bind(8, std::string_view(*metadata))})
    if (!bound) return detail::db_error<ContextSession>(bound.error());
  if (auto done = insert->run(); !done) return detail::db_error<ContextSession>(done.error());
  auto stored = query_session_by_id(*db, id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(ContextStoreError(IoError(IoErrorKind::Other, "failed to read inserted context session")));
  return std::move(**stored);
}

ContextResult<ContextEvent> append_event(std::string_view session_id, const NewContextEvent& event) {
  auto db = open_db_at(db_path());
  if (!db) return std::unexpected(std::move(db.error()));
  return detail::insert_event(*db, session_id, event);
}

ContextResult<ContextEvent> append_event(Connection& db, std::string_view session_id, const NewContextEvent& event) {
  return detail::insert_event(db, session_id, event);
}

ContextResult<void> insert_link(Connection& db, std::string_view session_id, ContextLinkKind kind,
                                std::string_view target, const json::Json& metadata) {
  auto text_of = metadata_text(metadata);
  if (!text_of) return std::unexpected(std::move(text_of.error()));
  auto insert = db.prepare(
      "INSERT INTO context_links(session_id, kind, target, linked_at, metadata_json) VALUES(?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(session_id, kind, target) DO UPDATE SET linked_at = excluded.linked_at, "
      "metadata_json = excluded.metadata_json");
  if (!insert) return detail::db_error<void>(insert.error());
  const std::string now = base::timefmt::rfc3339_now();
  for (auto bound : {insert->bind(1, session_id), insert->bind(2, text(kind)), insert->bind(3, target),
                     insert->bind(4, std::string_view(now)), insert->bind(5, std::string_view(*text_of))})
    if (!bound) return detail::db_error<void>(bound.error());
  if (auto done = insert->run(); !done) return detail::db_error<void>(done.error());
  return {};
}

ContextResult<void> upsert_link(std::string_view session_id, ContextLinkKind kind, std::string_view target,
                                const json::Json& metadata) {
  auto db = open_db_at(db_path());
  if (!db) return std::unexpected(std::move(db.error()));
  return insert_link(*db, session_id, kind, target, metadata);
}

ContextResult<void> apply_session_state(Connection& db, std::string_view id, ContextSessionState state,
                                        const std::optional<DateTime>& ended_at,
                                        const std::optional<std::string>& title,
                                        const std::optional<ContentType>& content_type, const json::Json& patch) {
  auto session = query_session_by_id(db, id);
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session) return {};
  auto metadata = metadata_text(merged(std::move((*session)->metadata), patch));
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  auto update = db.prepare(
      "UPDATE context_sessions SET state = ?2, ended_at = COALESCE(?3, ended_at), title = COALESCE(?4, title), "
      "content_type = COALESCE(?5, content_type), metadata_json = ?6 WHERE id = ?1");
  if (!update) return detail::db_error<void>(update.error());
  std::optional<std::string> ended;
  if (ended_at) ended = store_timestamp(*ended_at);
  std::optional<std::string_view> content;
  if (content_type) content = note::markdown::written_form(*content_type);
  for (auto bound : {update->bind(1, id), update->bind(2, text(state)), update->bind(3, ended),
                     update->bind(4, title), update->bind(5, content), update->bind(6, std::string_view(*metadata))})
    if (!bound) return detail::db_error<void>(bound.error());
  if (auto done = update->run(); !done) return detail::db_error<void>(done.error());
  return {};
}

ContextResult<void> update_session_state(std::string_view id, ContextSessionState state,
                                         const std::optional<DateTime>& ended_at,
                                         const std::optional<std::string>& title,
                                         const std::optional<ContentType>& content_type, const json::Json& patch) {
  auto db = open_db_at(db_path());
  if (!db) return std::unexpected(std::move(db.error()));
  return apply_session_state(*db, id, state, ended_at, title, content_type, patch);
}

ContextResult<std::vector<ContextLink>> list_links_for_session(std::string_view id) {
  auto db = detail::open_read();
  if (!db) return std::unexpected(std::move(db.error()));
  auto select = db->prepare(
      "SELECT session_id, kind, target, linked_at, metadata_json FROM context_links WHERE session_id = ?1 "
      "ORDER BY linked_at ASC, id ASC");
  if (!select) return detail::db_error<std::vector<ContextLink>>(select.error());
  if (auto bound = select->bind(1, id); !bound) return detail::db_error<std::vector<ContextLink>>(bound.error());
  std::vector<ContextLink> links;
  for (;;) {
    auto row = select->step();
    if (!row) return detail::db_error<std::vector<ContextLink>>(row.error());
    if (!*row) return links;
    auto link = detail::read_link(*select);
    if (!link) return std::unexpected(std::move(link.error()));
    links.push_back(std::move(*link));
  }
}

ContextResult<std::optional<ContextSession>> latest_active_context_session() {
  auto db = detail::open_read();
  if (!db) return std::unexpected(std::move(db.error()));
  auto select = db->prepare(fmt::format(
      "SELECT {} FROM context_sessions WHERE state = ?1 ORDER BY started_at DESC LIMIT 1", detail::session_columns));
  if (!select) return detail::db_error<std::optional<ContextSession>>(select.error());
  if (auto bound = select->bind(1, text(ContextSessionState::Active)); !bound)
    return detail::db_error<std::optional<ContextSession>>(bound.error());
  return first_session(*select);
}

namespace detail {

std::string_view event_select_columns() { return event_columns; }

}  // namespace detail

}  // namespace orvane::graph::context_store
