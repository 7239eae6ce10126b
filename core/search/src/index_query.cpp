// Queries against a synced projection and snippets of single documents. The full-text
// match runs first in a materialized table of (rowid, rank); filters and the join
// apply outside it, and snippets are cut only for the rows returned.
#include <barrier>
#include <cstdio>
#include <thread>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/search/index.hpp"
#include "orvane/search/scoring.hpp"

#include "index_candidates.hpp"

namespace orvane::search::search_index {

namespace {

struct Clauses {
  std::string sql;
  std::vector<std::string> values;
};

Clauses filter_clauses(const search::SearchFilters& filters) {
  Clauses c;
  if (filters.content_type) {
    c.sql += " AND m.content_type = ?";
    c.values.push_back(*filters.content_type);
  }
  if (filters.since) {
    c.sql += " AND m.date >= ?";
    c.values.push_back(*filters.since);
  }
  // The matches drive the join (CROSS JOIN keeps them outer: the planner knows
  // nothing of their count). Stored lowercased, bound lowercased: SQLite's LIKE folds ASCII only. Its wildcards
  // in a filter only widen what the index passes on; the final filter is exact.
  if (filters.recorded_by) {
    c.sql += " AND m.recorded_by LIKE ?";
    c.values.push_back("%" + base::text::to_lower(*filters.recorded_by) + "%");
  }
  if (filters.attendee) {
    c.sql +=
        " AND EXISTS (SELECT 1 FROM meeting_attendees a\nWHERE a.meeting_rowid = m.rowid\nAND a.attendee_lower LIKE ?)";
    c.values.push_back("%" + base::text::to_lower(*filters.attendee) + "%");
  }
  return c;
}

SearchIndexError sqlite_error(storage::sqlite::Error e) { return SearchIndexError(std::move(e)); }

}  // namespace

std::string SearchIndexError::text() const {
  struct Visit {
    std::string operator()(const Sqlite& e) const { return "sqlite error: " + e.error.message; }
    std::string operator()(const Io& e) const { return "I/O error: " + e.message; }
    std::string operator()(const Frontmatter& e) const { return "frontmatter parse error in " + e.path + ": " + e.message; }
  };
  return std::visit(Visit{}, value);
}

SearchError to_search_error(const SearchIndexError& error) { return SearchError::Index{error.text()}; }

std::string search_statement(bool listing, const search::SearchFilters& filters) {
  const Clauses clauses = filter_clauses(filters);
  if (listing)
    return "SELECT m.path, m.title, m.date, m.content_type, m.rowid\nFROM meetings m\nWHERE 1=1" + clauses.sql +
           " ORDER BY m.date DESC, m.path LIMIT ?";
  return "SELECT m.path, m.title, m.date, m.content_type, m.rowid\nFROM temp.matched\n"
         "CROSS JOIN meetings m ON m.rowid = matched.rowid\nWHERE 1=1" +
         clauses.sql + " ORDER BY matched.rank, m.date DESC, m.path LIMIT ?";
}

std::string strip_snippet_markers(std::string_view snippet) {
  std::string out;
  out.reserve(snippet.size());
  for (char c : snippet)
    if (c != '\x02' && c != '\x03') out.push_back(c);
  return out;
}

namespace {

struct ShardCounts {
  std::int64_t rows = 0, tokens = 0;
  std::vector<std::int64_t> hits;
};

// One shard's rows, tokens and the rows each phrase occurs in.
storage::sqlite::Result<ShardCounts> shard_counts(storage::sqlite::Connection& shard, const std::vector<std::string>& phrases) {
  ShardCounts out;
  out.hits.assign(phrases.size(), 0);
  auto totals = shard.prepare("SELECT orvane_totals(meetings_fts) FROM meetings_fts LIMIT 1");
  if (!totals) return std::unexpected(totals.error());
  auto row = totals->step();
  if (!row) return std::unexpected(row.error());
  if (*row && std::sscanf(totals->column_text(0).c_str(), "%ld %ld", &out.rows, &out.tokens) != 2)
    return std::unexpected(storage::sqlite::Error{0, "unreadable shard totals"});
  auto count = shard.prepare("SELECT count(*) FROM meetings_fts WHERE meetings_fts MATCH ?");
  if (!count) return std::unexpected(count.error());
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    count->reset();
    if (auto b = count->bind(1, std::string_view(phrases[i])); !b) return std::unexpected(b.error());
    auto counted = count->step();
    if (!counted) return std::unexpected(counted.error());
    if (*counted) out.hits[i] = count->column_int64(0);
  }
  return out;
}

using Matches = std::vector<std::pair<std::int64_t, double>>;

storage::sqlite::Result<Matches> shard_matches(storage::sqlite::Connection& shard, const std::string& match, const std::string& counts) {
  Matches out;
  auto found =
      shard.prepare("SELECT rowid, orvane_bm25(meetings_fts, ?2) FROM meetings_fts WHERE meetings_fts MATCH ?1");
  if (!found) return std::unexpected(found.error());
  if (auto b = found->bind(1, std::string_view(match)); !b) return std::unexpected(b.error());
  if (auto b = found->bind(2, std::string_view(counts)); !b) return std::unexpected(b.error());
  for (;;) {
    auto row = found->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out.emplace_back(found->column_int64(0), found->column_double(1));
  }
  return out;
}

// Every match of every shard with its rank over the corpus-wide counts, into
// temp.matched. Each shard counts, then matches, on its own thread; the counts are
// summed between the two steps. Counts handed in (a projection of part of the library)
// take the place of the shards' own.
Result<void> collect_matches(SearchIndex& index, const std::string& match) {
  const std::vector<std::string> phrases = phrases_of(match);
  const std::size_t n = index.shard_count();
  std::vector<storage::sqlite::Result<ShardCounts>> counted(n, ShardCounts{});
  std::vector<storage::sqlite::Result<Matches>> matched(n, Matches{});
  std::string counts;
  if (const auto& given = index.ranking_counts()) {
    counts = std::to_string(given->rows) + " " + std::to_string(given->tokens);
    for (const std::string& phrase : phrases) {
      const auto found = given->phrase_rows.find(phrase);
      if (found == given->phrase_rows.end())
        return std::unexpected(SearchIndexError::Io{"the library's counts do not cover the query"});
      counts += " " + std::to_string(found->second);
    }
  }
  const bool summed = counts.empty();
  auto sum = [&]() noexcept {
    if (!summed) return;
    std::int64_t rows = 0, tokens = 0;
    std::vector<std::int64_t> hits(phrases.size(), 0);
    for (const auto& c : counted) {
      if (!c) return;
      rows += c->rows;
      tokens += c->tokens;
      for (std::size_t i = 0; i < hits.size(); ++i) hits[i] += c->hits[i];
    }
    counts = std::to_string(rows) + " " + std::to_string(tokens);
    for (std::int64_t h : hits) counts += " " + std::to_string(h);
  };
  auto count = [&](std::size_t k) {
    if (summed) counted[k] = shard_counts(index.shard(k), phrases);
  };
  std::barrier between(static_cast<std::ptrdiff_t>(n), sum);
  auto work = [&](std::size_t k) {
    count(k);
    between.arrive_and_wait();
    if (!counts.empty()) matched[k] = shard_matches(index.shard(k), match, counts);
  };
  {
    std::vector<std::jthread> threads;
    std::size_t started = 1;
    for (; started < n; ++started) {
      try {
        threads.emplace_back(work, started);
      } catch (const std::system_error&) {
        break;
      }
    }
    // Shards no thread took are done here, one after another, before shard 0.
    for (std::size_t k = started; k < n; ++k) {
      count(k);
      between.arrive_and_drop();
    }
    work(0);
    for (std::size_t k = started; k < n; ++k)
      if (!counts.empty()) matched[k] = shard_matches(index.shard(k), match, counts);
  }
  for (const auto& c : counted)
    if (!c) return std::unexpected(sqlite_error(c.error()));
  for (const auto& m : matched)
    if (!m) return std::unexpected(sqlite_error(m.error()));

  storage::sqlite::Connection& db = index.connection();
  if (auto t = db.exec("CREATE TEMP TABLE IF NOT EXISTS matched (rowid INTEGER PRIMARY KEY, rank REAL NOT NULL);"
                       "DELETE FROM temp.matched;");
      !t)
    return std::unexpected(sqlite_error(t.error()));
  auto insert = db.prepare("INSERT INTO temp.matched (rowid, rank) VALUES (?, ?)");
  if (!insert) return std::unexpected(sqlite_error(insert.error()));
  const bool own = db.autocommit();
  if (own)
    if (auto b = db.exec("BEGIN"); !b) return std::unexpected(sqlite_error(b.error()));
  for (const auto& m : matched)
    for (const auto& [rowid, rank] : *m) {
      insert->reset();
      if (auto b = insert->bind(1, rowid); !b) return std::unexpected(sqlite_error(b.error()));
      if (auto b = insert->bind(2, rank); !b) return std::unexpected(sqlite_error(b.error()));
      if (auto r = insert->run(); !r) {
        if (own) (void)db.exec("ROLLBACK");
        return std::unexpected(sqlite_error(r.error()));
      }
    }
  if (own)
    if (auto c = db.exec("COMMIT"); !c) return std::unexpected(sqlite_error(c.error()));
  return {};
}

}  // namespace

Result<std::vector<search::SearchHit>> SearchIndex::search(std::string_view query, const search::SearchFilters& filters,
                                                           std::optional<std::int64_t> limit, bool snippets) {
  auto held = lock();
  const std::string valid = base::text::to_valid_utf8(query);
  const bool listing = base::text::trim_white_space(valid).empty();
  std::string match;
  if (!listing) {
    if (search::retrieval::utf16_units(query) > search::retrieval::max_query_utf16_units)
      return std::unexpected(SearchIndexError::Io{"search query exceeds 2048 UTF-16 units"});
    match = sanitize::sanitize_fts_query(query);
    if (match.empty()) return std::vector<search::SearchHit>{};
    if (auto collected = collect_matches(*this, match); !collected) return std::unexpected(collected.error());
  }
  const Clauses clauses = filter_clauses(filters);
  auto statement = db_.prepare(search_statement(listing, filters));
  if (!statement) return std::unexpected(sqlite_error(statement.error()));
  int at = 1;
  for (const std::string& v : clauses.values)
    if (auto b = statement->bind(at++, std::string_view(v)); !b) return std::unexpected(sqlite_error(b.error()));
  if (auto b = statement->bind(at, limit.value_or(-1)); !b) return std::unexpected(sqlite_error(b.error()));

  std::vector<search::SearchHit> hits;
  std::vector<std::int64_t> rowids;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(sqlite_error(row.error()));
    if (!*row) break;
    hits.push_back({statement->column_text(0), statement->column_text(1), statement->column_text(2),
                    statement->column_text(3), "", {}, {}});
    rowids.push_back(statement->column_int64(4));
  }
  if (listing || !snippets) return hits;

  std::vector<std::optional<storage::sqlite::Statement>> cutters(shards_.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    auto& cut = cutters[shard_of(rowids[i])];
    if (!cut) {
      auto prepared = shards_[shard_of(rowids[i])].prepare(
          "SELECT orvane_snippet(meetings_fts, 1, char(2), char(3), '\xE2\x80\xA6', 24) FROM meetings_fts "
          "WHERE meetings_fts MATCH ? AND rowid = ?");
      if (!prepared) return std::unexpected(sqlite_error(prepared.error()));
      cut.emplace(std::move(*prepared));
    }
    cut->reset();
    if (auto b = cut->bind(1, std::string_view(match)); !b) return std::unexpected(sqlite_error(b.error()));
    if (auto b = cut->bind(2, rowids[i]); !b) return std::unexpected(sqlite_error(b.error()));
    auto row = cut->step();
    if (!row) return std::unexpected(sqlite_error(row.error()));
    if (*row) hits[i].snippet = strip_snippet_markers(cut->column_text(0));
  }
  return hits;
}

}  // namespace orvane::search::search_index

namespace orvane::search {

namespace {

constexpr std::string_view live_doc_ddl =
    "CREATE VIRTUAL TABLE live_doc USING fts5(\ntitle,\nbody,\ntokenize='porter unicode61 remove_diacritics 2',\n"
    "prefix='2 3 4'\n);";

}  // namespace

std::optional<SnippetCutter> SnippetCutter::open() {
  auto db = search_index::apply_pragmas();
  if (!db) return std::nullopt;
  return SnippetCutter(std::move(*db));
}

std::optional<std::string> SnippetCutter::cut(std::string_view title, std::string_view body, std::string_view query) {
  const std::string match = sanitize::sanitize_fts_query(query);
  if (match.empty()) return std::nullopt;
  // A fresh table for each document (a delete would leave tombstones to merge): what
  // FTS5 cuts depends on nothing else.
  if (!db_.exec("DROP TABLE IF EXISTS live_doc;" + std::string(live_doc_ddl))) return std::nullopt;
  auto insert = db_.prepare("INSERT INTO live_doc(title, body) VALUES (?1, ?2)");
  if (!insert || !insert->bind(1, title) || !insert->bind(2, body) || !insert->run()) return std::nullopt;
  auto read = db_.prepare(
      "SELECT orvane_snippet(live_doc, 1, char(2), char(3), '\xE2\x80\xA6', 24)\nFROM live_doc WHERE live_doc MATCH ?1");
  if (!read || !read->bind(1, std::string_view(match))) return std::nullopt;
  auto row = read->step();
  if (!row || !*row) return std::nullopt;
  return search_index::strip_snippet_markers(read->column_text(0));
}

std::optional<std::string> snippet_for_document(std::string_view title, std::string_view body,
                                                std::string_view query) {
  if (sanitize::sanitize_fts_query(query).empty()) return std::nullopt;
  auto cutter = SnippetCutter::open();
  if (!cutter) return std::nullopt;
  return cutter->cut(title, body, query);
}

}  // namespace orvane::search
