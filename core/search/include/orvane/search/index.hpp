// The search projection: a private full-text index of the meetings folder held in an
// in-memory SQLite database that one search builds from its authorized snapshot,
// queries and drops. Nothing of it reaches the disk but the lease that allows one
// projection per meetings folder at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/search/corpus_operation.hpp"
#include "orvane/search/hits.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/sqlite.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::search::search_index {

inline constexpr std::int64_t schema_version = 3;

struct SearchIndexError {
  struct Sqlite { storage::sqlite::Error error; };
  struct Io { std::string message; };
  struct Frontmatter { std::string path; std::string message; };
  using Variant = std::variant<Sqlite, Io, Frontmatter>;

  SearchIndexError(storage::sqlite::Error error) : value(Sqlite{std::move(error)}) {}
  template <class A>
    requires std::is_constructible_v<Variant, A>
  SearchIndexError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

template <class T>
using Result = std::expected<T, SearchIndexError>;

// Outside the search subsystem every index failure is "search index error: {}".
SearchError to_search_error(const SearchIndexError& error);

// One byte, as callers pass it: 1 rebuilds, every other value syncs.
enum class SearchMode : std::uint8_t { Auto = 0, Rebuild = 1, NoSync = 2 };

// The memory bounds of a projection in 4 KiB pages, shared out among its databases.
// The standard bound holds 1 GiB of note text (about 2.2 bytes of projection per byte).
struct ProjectionBounds {
  std::int64_t max_page_count = 655'360;
  std::int64_t temp_max_page_count = 65'536;
  // Full-text shards built in parallel; 0 takes one per core, at most 8.
  unsigned shards = 0;
  // How long an open waits for another search of the same folder to drop its projection.
  std::chrono::steady_clock::duration lease_wait = std::chrono::seconds(5);
};
// The bounds the next projections of this thread get; tests make them small.
ProjectionBounds& projection_bounds();

// The counts BM25 ranks with: rows, tokens, and for each phrase of a query (as the
// full-text query writes it) the rows holding it. A projection of part of the library
// ranks with the whole library's, so a note ranks as it would among all of them.
struct CorpusCounts {
  std::int64_t rows = 0;
  std::int64_t tokens = 0;
  std::map<std::string, std::int64_t> phrase_rows;
};

// The projection: `meetings` and its attendees in the main database, the full-text
// rows of `meetings_fts` spread over shards by rowid (each its own in-memory database,
// so a sync builds them on parallel threads). Rank is BM25 over corpus-wide counts.
class SearchIndex {
 public:
  static Result<SearchIndex> open(const config::Config& config);
  // With `shards` full-text shards (0: the projection bounds decide) and, unless asked
  // not to, the prefix indexes.
  static Result<SearchIndex> open(const config::Config& config, unsigned shards, bool prefix_indexes = true);
  bool prefix_indexes() const { return prefix_indexes_; }

  // Rank with these counts instead of the projection's own (a projection of part of
  // the library); a query phrase they do not cover fails the query.
  void rank_with(CorpusCounts counts) { counts_ = std::move(counts); }
  const std::optional<CorpusCounts>& ranking_counts() const { return counts_; }

  const std::filesystem::path& corpus_root() const { return root_; }
  // The connections, only while the returned lock is held.
  std::unique_lock<std::mutex> lock() const { return std::unique_lock(*mutex_); }
  storage::sqlite::Connection& connection() { return db_; }
  std::size_t shard_count() const { return shards_.size(); }
  storage::sqlite::Connection& shard(std::size_t k) { return shards_[k]; }
  std::size_t shard_of(std::int64_t rowid) const {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(rowid) % shards_.size());
  }

  // The index's matches for a query (blank: the listing, newest first) under the
  // filters the index knows. Without `snippets`, hits carry none (cheaper: callers
  // that cut their own from the note ask for that).
  Result<std::vector<search::SearchHit>> search(std::string_view query, const search::SearchFilters& filters,
                                                std::optional<std::int64_t> limit, bool snippets = true);

 private:
  SearchIndex(std::filesystem::path root, storage::policy_fs::BoundRecoveryLeaseFile lease, storage::sqlite::Connection db,
              std::vector<storage::sqlite::Connection> shards)
      : root_(std::move(root)), lease_(std::move(lease)), db_(std::move(db)), shards_(std::move(shards)) {}
  std::filesystem::path root_;
  storage::policy_fs::BoundRecoveryLeaseFile lease_;
  storage::sqlite::Connection db_;
  std::vector<storage::sqlite::Connection> shards_;
  std::optional<CorpusCounts> counts_;
  bool prefix_indexes_ = true;
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
};

// A fresh in-memory connection with the bounded settings, read back and verified;
// `share` of the projection's bounds (a shard takes its part).
storage::sqlite::Result<storage::sqlite::Connection> apply_pragmas(unsigned share = 1);
storage::sqlite::Result<void> set_user_version(storage::sqlite::Connection& db);
Result<std::filesystem::path> resolve_corpus_root(const std::filesystem::path& configured);
Result<std::filesystem::path> normalize_absolute_path(const std::filesystem::path& path);

// ---- Sync ------------------------------------------------------------------------

struct IndexedMeeting {
  std::filesystem::path path;
  std::string title;
  std::string date;  // RFC 3339, the form the filters compare
  std::string content_type;
  std::vector<std::string> attendees;  // normalized attendees, then people
  std::string recorded_by;             // lowercased; empty when absent
  std::string title_tokens;            // the search tokens joined by spaces
  std::string body_tokens;
  storage::policy_fs::Sha256 digest{};
  std::int64_t mtime_ns = 0;
  std::int64_t size_bytes = 0;
};

struct SearchIndexSyncStats {
  std::uint64_t indexed = 0;
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
  std::uint64_t errored = 0;
  std::uint64_t duration_ms = 0;
};

Result<SearchIndexSyncStats> sync_authorized_corpus(SearchIndex& index, const std::filesystem::path& configured,
                                                    SearchMode mode, const search::AuthorizedCorpusSnapshot& snapshot);
// The row of a note whose policy admits it to the projection, from its parsed front
// matter, its body and its digest; none when the file is no longer a regular file.
std::optional<IndexedMeeting> indexed_meeting(const std::filesystem::path& path, const note::markdown::Frontmatter& fm,
                                              std::string_view body, const storage::policy_fs::Sha256& digest);

// Rows made from the snapshot's own texts as it was taken, by path; a row is taken
// (emptied) when it is written.
using PreparedRows = std::map<std::filesystem::path, std::optional<IndexedMeeting>>;

// The same sync for `paths` only (notes of the snapshot, in path order): the projection
// of the notes that can match a query. A note with a row in `prepared` is written from
// it instead of being read again.
Result<SearchIndexSyncStats> sync_authorized_notes(SearchIndex& index, const std::filesystem::path& configured,
                                                   SearchMode mode, const search::AuthorizedCorpusSnapshot& snapshot,
                                                   const std::vector<std::filesystem::path>& paths,
                                                   PreparedRows* prepared = nullptr);
storage::sqlite::Result<bool> upsert_meeting(SearchIndex& index, const IndexedMeeting& row);
Result<bool> remove_indexed_path(SearchIndex& index, const std::filesystem::path& path);
storage::sqlite::Result<bool> delete_meeting(SearchIndex& index, std::string_view key);
struct RowFingerprint {
  std::int64_t mtime_ns = 0;
  std::int64_t size_bytes = 0;
  std::string body_hash;
  bool operator==(const RowFingerprint&) const = default;
};
storage::sqlite::Result<std::optional<RowFingerprint>> row_fingerprint(storage::sqlite::Connection& db, std::string_view key);
Result<void> check_deadline(std::chrono::steady_clock::time_point deadline);
// Whether the projection takes a note of the snapshot at all: a Markdown name, not excluded.
bool is_projected(const std::filesystem::path& path, const std::filesystem::path& root);

// Restricted notes of the snapshot under the filters it knows, newest first, only
// with the override; the index is not involved. With `restricted`, only those notes
// (in path order) are read: the ones a survey of the snapshot found restricted.
Result<std::vector<search::SearchHit>> restricted_projection(
    std::string_view query, const search::SearchFilters& filters, const search::AuthorizedCorpusSnapshot& snapshot,
    const std::vector<std::filesystem::path>* restricted = nullptr);

// The statement of a search on the main database: the listing, or the matches the
// shards gave (temp.matched: rowid, rank) joined and filtered there. Parameters: the
// filter values in the order content_type, since, recorded_by, attendee, then the limit.
std::string search_statement(bool listing, const search::SearchFilters& filters);

// Text without the snippet markers U+0002 and U+0003.
std::string strip_snippet_markers(std::string_view snippet);

}  // namespace orvane::search::search_index

namespace orvane::search::schema {
// The main database's tables (user_version 3), created or, when foreign, rebuilt.
storage::sqlite::Result<void> ensure_schema(storage::sqlite::Connection& db);
storage::sqlite::Result<void> rebuild(storage::sqlite::Connection& db);
// A shard's `meetings_fts`, created or dropped and created again.
storage::sqlite::Result<void> ensure_fts_shard(storage::sqlite::Connection& shard, bool prefix_indexes = true);
storage::sqlite::Result<void> rebuild_fts_shard(storage::sqlite::Connection& shard, bool prefix_indexes = true);
}  // namespace orvane::search::schema

namespace orvane::search::exclusions {
bool is_excluded_path(const std::filesystem::path& path, const std::filesystem::path& root);
}  // namespace orvane::search::exclusions

namespace orvane::search {

// The excerpt of a title and body that a query matches (English stemming), or none.
std::optional<std::string> snippet_for_document(std::string_view title, std::string_view body,
                                                std::string_view query);

// The same excerpts from one stemming table that holds a single document at a time, so
// an operation cutting many snippets opens one database instead of one per note. One
// thread at a time.
class SnippetCutter {
 public:
  static std::optional<SnippetCutter> open();
  std::optional<std::string> cut(std::string_view title, std::string_view body, std::string_view query);

 private:
  explicit SnippetCutter(storage::sqlite::Connection db) : db_(std::move(db)) {}
  storage::sqlite::Connection db_;
};

}  // namespace orvane::search
