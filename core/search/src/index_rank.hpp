// Ranking across the shards of a projection: FTS5's own BM25, computed from corpus-wide
// counts handed in by the caller, so a note ranks the same whichever shard holds it
// and however many shards there are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvane/storage/sqlite.hpp"

struct fts5_api;

namespace orvane::search::search_index::detail {

// The connection's FTS5, for registering functions of our own.
storage::sqlite::Result<fts5_api*> fts5_of(storage::sqlite::Connection& db);

// Adds orvane_bm25(table, stats) and orvane_totals(table) to a connection's FTS5.
// `stats` is "rows tokens hits_0 hits_1 ...": the corpus's row and token counts and,
// for each phrase of the query in order, the rows that phrase occurs in.
// orvane_totals gives "rows tokens" of the shard it runs on.
storage::sqlite::Result<void> register_rank_functions(storage::sqlite::Connection& db);

struct ShardTotals {
  std::int64_t rows = 0;
  std::int64_t tokens = 0;
};

}  // namespace orvane::search::search_index::detail
