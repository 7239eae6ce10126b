// The projection's database: where it is opened, its bounds, its schema and rebuild,
// and the binding to the canonical meetings folder.
#include <cstdlib>
#include <memory>

#include "orvane/config/config.hpp"
#include "orvane/search/index.hpp"

#include <algorithm>
#include <thread>

#include "index_rank.hpp"
#include "index_snippet.hpp"

namespace orvane::search::search_index {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view schema_batch = R"(
CREATE TABLE IF NOT EXISTS meetings (
  rowid INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  date TEXT NOT NULL,
  content_type TEXT NOT NULL,
  attendees_json TEXT,
  recorded_by TEXT,
  mtime_ns INTEGER NOT NULL,
  size_bytes INTEGER NOT NULL,
  body_hash TEXT NOT NULL,
  indexed_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_meetings_date ON meetings(date DESC);
CREATE INDEX IF NOT EXISTS idx_meetings_content_type ON meetings(content_type, date DESC);
CREATE INDEX IF NOT EXISTS idx_meetings_recorded_by ON meetings(recorded_by, date DESC);
CREATE TABLE IF NOT EXISTS meeting_attendees (
  meeting_rowid INTEGER NOT NULL REFERENCES meetings(rowid) ON DELETE CASCADE,
  attendee_lower TEXT NOT NULL,
  PRIMARY KEY (meeting_rowid, attendee_lower)
);
CREATE INDEX IF NOT EXISTS idx_attendees_lower ON meeting_attendees(attendee_lower);
CREATE TABLE IF NOT EXISTS sync_state (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)";

// The full-text table, one per shard.
constexpr std::string_view fts_batch = R"(
CREATE VIRTUAL TABLE IF NOT EXISTS meetings_fts USING fts5(
  title,
  body,
  tokenize='unicode61 remove_diacritics 2',
  prefix='2 3 4'
);
)";
// The same table without prefix indexes, for a projection of the few notes one query
// can match: the indexes change no answer, only how fast a prefix is found, and on a
// projection built for a single query they cost more to build than they save.
constexpr std::string_view fts_batch_without_prefixes = R"(
CREATE VIRTUAL TABLE IF NOT EXISTS meetings_fts USING fts5(
  title,
  body,
  tokenize='unicode61 remove_diacritics 2'
);
)";

// FTS5 gathers this much token data in memory before writing a segment: fewer,
// larger segments build and merge faster than the 1 MiB default.
constexpr std::int64_t fts_hashsize = 16ll << 20;

storage::sqlite::Error invalid_query() { return storage::sqlite::Error{0, "Query is not read-only"}; }

SearchIndexError io(std::string message) { return SearchIndexError::Io{std::move(message)}; }

std::optional<fs::path> real_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

bool is_plain_name(const fs::path& name) {
  return !name.empty() && name != "." && name != ".." && name.native().find('/') == std::string::npos;
}

// A projection without prefix indexes is one of the few notes a query can match: a
// smaller buffer keeps its memory low at the cost of a few more segments to merge.
storage::sqlite::Result<void> tune_fts(storage::sqlite::Connection& db, bool prefix_indexes = true) {
  return db.fts5_command("meetings_fts", "hashsize", prefix_indexes ? fts_hashsize : fts_hashsize / 8);
}

}  // namespace

ProjectionBounds& projection_bounds() {
  thread_local ProjectionBounds bounds;
  return bounds;
}

static unsigned projection_shard_count(unsigned asked = 0) {
  const unsigned wanted = asked != 0 ? asked : projection_bounds().shards;
  if (wanted != 0) return wanted;
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// A part of the projection's bounds: `pages` of `of` parts of the pages, one `share`
// of the temporary pages; never below 16 pages.
static ProjectionBounds part_of_bounds(std::int64_t pages, std::int64_t of, unsigned share) {
  ProjectionBounds bounds = projection_bounds();
  share = std::max(share, 1u);
  bounds.max_page_count = std::max<std::int64_t>(bounds.max_page_count / std::max<std::int64_t>(of, 1) * pages, 16);
  bounds.temp_max_page_count = std::max<std::int64_t>(bounds.temp_max_page_count / share, 16);
  return bounds;
}

static storage::sqlite::Result<storage::sqlite::Connection> open_bounded(const ProjectionBounds& bounds);

storage::sqlite::Result<storage::sqlite::Connection> apply_pragmas(unsigned share) {
  return open_bounded(part_of_bounds(1, share, share));
}

static storage::sqlite::Result<storage::sqlite::Connection> open_bounded(const ProjectionBounds& bounds) {
  auto db = storage::sqlite::Connection::open_memory();
  if (!db) return db;
  const std::string batch = "PRAGMA page_size=4096; PRAGMA max_page_count=" + std::to_string(bounds.max_page_count) +
                            "; PRAGMA cache_size=-32768; PRAGMA temp_store=MEMORY; PRAGMA temp.page_size=4096; "
                            "PRAGMA temp.max_page_count=" +
                            std::to_string(bounds.temp_max_page_count) + "; PRAGMA temp.cache_size=-16384;";
  if (auto set = db->exec(batch); !set) return std::unexpected(set.error());
  if (auto cut = detail::register_snippet_function(*db); !cut) return std::unexpected(cut.error());
  struct Check {
    std::string_view sql;
    bool (*ok)(std::int64_t, const ProjectionBounds&);
  } checks[] = {
      {"PRAGMA temp_store", [](std::int64_t v, const ProjectionBounds&) { return v == 2; }},
      {"PRAGMA page_size", [](std::int64_t v, const ProjectionBounds&) { return v == 4096; }},
      {"PRAGMA max_page_count", [](std::int64_t v, const ProjectionBounds& b) { return v <= b.max_page_count; }},
      {"PRAGMA temp.max_page_count",
       [](std::int64_t v, const ProjectionBounds& b) { return v <= b.temp_max_page_count; }},
  };
  for (const Check& check : checks) {
    auto value = db->query_int(check.sql);
    if (!value) return std::unexpected(value.error());
    if (!check.ok(*value, bounds)) return std::unexpected(invalid_query());
  }
  return db;
}

storage::sqlite::Result<void> set_user_version(storage::sqlite::Connection& db) {
  return db.exec("PRAGMA user_version=" + std::to_string(schema_version));
}

Result<fs::path> normalize_absolute_path(const fs::path& path) {
  if (!path.is_absolute()) return std::unexpected(io("expected absolute meeting path: " + path.string()));
  fs::path out = path.root_path();
  bool has_component = false;
  for (const fs::path& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!has_component || out == out.root_path())
        return std::unexpected(io("meeting path escapes filesystem root: " + path.string()));
      out = out.parent_path();
      has_component = out != out.root_path();
      continue;
    }
    out /= part;
    has_component = true;
  }
  return out;
}

Result<fs::path> resolve_corpus_root(const fs::path& configured) {
  fs::path absolute = configured;
  if (!configured.is_absolute()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return std::unexpected(io("resolve current directory: " + ec.message()));
    absolute = cwd / configured;
  }
  auto normal = normalize_absolute_path(absolute);
  if (!normal) return std::unexpected(normal.error());
  struct stat st{};
  if (::stat(normal->c_str(), &st) == 0) {
    auto real = real_path(*normal);
    if (!real) return std::unexpected(io("resolve meeting corpus " + normal->string() + ": " + std::strerror(errno)));
    if (::stat(real->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return std::unexpected(io("meeting corpus is not a directory: " + real->string()));
    return *real;
  }
  std::vector<fs::path> missing;
  fs::path at = *normal;
  while (::lstat(at.c_str(), &st) != 0) {
    if (!at.has_relative_path()) return std::unexpected(io("meeting corpus has no existing ancestor: " + normal->string()));
    if (!is_plain_name(at.filename()))
      return std::unexpected(io("meeting corpus has no existing ancestor: " + normal->string()));
    missing.push_back(at.filename());
    at = at.parent_path();
  }
  auto real = real_path(at);
  if (!real) return std::unexpected(io("resolve meeting corpus ancestor " + at.string() + ": " + std::strerror(errno)));
  fs::path out = *real;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) out /= *it;
  return out;
}

Result<SearchIndex> SearchIndex::open(const config::Config& config) { return open(config, 0); }

Result<SearchIndex> SearchIndex::open(const config::Config& config, unsigned asked_shards, bool prefix_indexes) {
  if (auto retired = storage::policy_fs::retire_legacy_policy_caches(); !retired)
    return std::unexpected(io("retire legacy durable policy caches before search: " + retired.error().text()));
  auto root = resolve_corpus_root(config.output_dir);
  if (!root) return std::unexpected(root.error());
  auto lease = storage::policy_fs::acquire_private_projection_lock_within(*root, projection_bounds().lease_wait);
  if (!lease) return std::unexpected(io("private search projection capacity unavailable: " + lease.error().text()));
  // The main database holds one short row per note: a sixteenth of the pages; the
  // full-text shards share the rest, which is where the text goes.
  const unsigned shards = projection_shard_count(asked_shards);
  auto db = open_bounded(part_of_bounds(1, 16, shards + 1));
  if (!db) return std::unexpected(SearchIndexError(db.error()));
  if (auto ready = search::schema::ensure_schema(*db); !ready) return std::unexpected(SearchIndexError(ready.error()));
  std::vector<storage::sqlite::Connection> fts;
  for (unsigned k = 0; k < shards; ++k) {
    auto shard = open_bounded(part_of_bounds(15, 16 * static_cast<std::int64_t>(shards), shards + 1));
    if (!shard) return std::unexpected(SearchIndexError(shard.error()));
    if (auto ready = search::schema::ensure_fts_shard(*shard, prefix_indexes); !ready)
      return std::unexpected(SearchIndexError(ready.error()));
    if (auto ranked = detail::register_rank_functions(*shard); !ranked)
      return std::unexpected(SearchIndexError(ranked.error()));
    fts.push_back(std::move(*shard));
  }
  SearchIndex index(std::move(*root), std::move(*lease), std::move(*db), std::move(fts));
  index.prefix_indexes_ = prefix_indexes;
  return index;
}

}  // namespace orvane::search::search_index

namespace orvane::search::schema {

using search_index::fts_batch;
using search_index::fts_batch_without_prefixes;
using search_index::schema_batch;

namespace {

// Runs `steps` inside BEGIN IMMEDIATE ... COMMIT; leaving early rolls back.
template <class Steps>
storage::sqlite::Result<void> in_transaction(storage::sqlite::Connection& db, Steps&& steps) {
  auto tx = storage::sqlite::ImmediateTransaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto done = steps(); !done) return done;
  return tx->commit();
}

}  // namespace

storage::sqlite::Result<void> ensure_schema(storage::sqlite::Connection& db) {
  const std::int64_t version = db.query_int("PRAGMA user_version").value_or(0);
  const bool has_meetings =
      db.query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name = 'meetings')").value_or(0) != 0;
  if (version != search_index::schema_version && (version != 0 || has_meetings)) return rebuild(db);
  auto created = in_transaction(db, [&]() -> storage::sqlite::Result<void> {
    if (auto s = db.exec(std::string(schema_batch)); !s) return s;
    return search_index::set_user_version(db);
  });
  if (!created) return created;
  return db.exec("INSERT OR IGNORE INTO sync_state (key, value) VALUES ('initialized', '1')");
}

storage::sqlite::Result<void> rebuild(storage::sqlite::Connection& db) {
  auto rebuilt = in_transaction(db, [&]() -> storage::sqlite::Result<void> {
    for (std::string_view table : {"meeting_attendees", "meetings_fts", "meetings_fts_data", "meetings_fts_idx",
                                   "meetings_fts_content", "meetings_fts_docsize", "meetings_fts_config", "meetings",
                                   "sync_state"})
      (void)db.exec("DROP TABLE IF EXISTS " + std::string(table));
    if (auto s = db.exec(std::string(schema_batch)); !s) return s;
    return search_index::set_user_version(db);
  });
  if (!rebuilt) return rebuilt;
  return db.exec("PRAGMA wal_checkpoint(TRUNCATE); VACUUM; PRAGMA wal_checkpoint(TRUNCATE);");
}

storage::sqlite::Result<void> ensure_fts_shard(storage::sqlite::Connection& shard, bool prefix_indexes) {
  return in_transaction(shard, [&]() -> storage::sqlite::Result<void> {
    if (auto s = shard.exec(std::string(prefix_indexes ? fts_batch : fts_batch_without_prefixes)); !s) return s;
    return search_index::tune_fts(shard, prefix_indexes);
  });
}

storage::sqlite::Result<void> rebuild_fts_shard(storage::sqlite::Connection& shard, bool prefix_indexes) {
  auto rebuilt = in_transaction(shard, [&]() -> storage::sqlite::Result<void> {
    if (auto d = shard.exec("DROP TABLE IF EXISTS meetings_fts"); !d) return d;
    if (auto s = shard.exec(std::string(prefix_indexes ? fts_batch : fts_batch_without_prefixes)); !s) return s;
    return search_index::tune_fts(shard, prefix_indexes);
  });
  if (!rebuilt) return rebuilt;
  return shard.exec("VACUUM");
}

}  // namespace orvane::search::schema
