// BM25 as FTS5 computes it (k1 1.2, b 0.75, every column weight 1, an IDF floor of
// 1e-6), with the row count, token count and phrase hits of the whole corpus instead of
// one shard's: the per-row terms (phrase frequencies, row length) are the shard's own.
#include "index_rank.hpp"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace orvane::search::search_index::detail {

namespace {

struct Stats {
  std::int64_t rows = 1;
  std::int64_t tokens = 1;
  std::vector<double> idf;
};

bool parse_stats(const char* text, int size, Stats& out) {
  std::vector<std::int64_t> numbers;
  const char* at = text;
  const char* end = text + size;
  while (at < end) {
    while (at < end && *at == ' ') ++at;
    if (at == end) break;
    std::int64_t v = 0;
    auto [next, ec] = std::from_chars(at, end, v);
    if (ec != std::errc()) return false;
    numbers.push_back(v);
    at = next;
  }
  if (numbers.size() < 2) return false;
  out.rows = numbers[0] <= 0 ? 1 : numbers[0];
  out.tokens = numbers[1] <= 0 ? 1 : numbers[1];
  out.idf.clear();
  for (std::size_t i = 2; i < numbers.size(); ++i) {
    double idf = std::log((static_cast<double>(out.rows - numbers[i]) + 0.5) / (static_cast<double>(numbers[i]) + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    out.idf.push_back(idf);
  }
  return true;
}

void bm25(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 1) return sqlite3_result_error(ctx, "orvane_bm25 needs the corpus counts", -1);
  auto* stats = static_cast<Stats*>(api->xGetAuxdata(fts, 0));
  if (stats == nullptr) {
    auto owned = std::make_unique<Stats>();
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (text == nullptr || !parse_stats(text, sqlite3_value_bytes(argv[0]), *owned) ||
        static_cast<int>(owned->idf.size()) != api->xPhraseCount(fts))
      return sqlite3_result_error(ctx, "orvane_bm25: corpus counts do not fit the query", -1);
    stats = owned.release();
    if (api->xSetAuxdata(fts, stats, [](void* p) { delete static_cast<Stats*>(p); }) != SQLITE_OK)
      return sqlite3_result_error_nomem(ctx);
  }
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  const double avgdl = static_cast<double>(stats->tokens) / static_cast<double>(stats->rows);
  std::vector<double> freq(stats->idf.size(), 0.0);
  int instances = 0;
  int rc = api->xInstCount(fts, &instances);
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0, column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) freq[static_cast<std::size_t>(phrase)] += 1.0;
  }
  int row_tokens = 0;
  if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &row_tokens);
  if (rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
  const double d = static_cast<double>(row_tokens);
  double score = 0.0;
  for (std::size_t i = 0; i < freq.size(); ++i)
    score += stats->idf[i] * ((freq[i] * (k1 + 1.0)) / (freq[i] + k1 * (1 - b + b * d / avgdl)));
  sqlite3_result_double(ctx, -1.0 * score);
}

void totals(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_int64 rows = 0, tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
  const std::string text = std::to_string(rows) + " " + std::to_string(tokens);
  sqlite3_result_text(ctx, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

storage::sqlite::Result<fts5_api*> fts5_of(storage::sqlite::Connection& db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* raw = nullptr;
  // The wrapper does not bind pointers; this one statement reaches for the handle.
  if (sqlite3_prepare_v2(db.handle(), "SELECT fts5(?1)", -1, &raw, nullptr) != SQLITE_OK)
    return std::unexpected(storage::sqlite::Error{sqlite3_extended_errcode(db.handle()), sqlite3_errmsg(db.handle())});
  sqlite3_bind_pointer(raw, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(raw);
  sqlite3_finalize(raw);
  if (api == nullptr || api->iVersion < 2) return std::unexpected(storage::sqlite::Error{0, "FTS5 is not available"});
  return api;
}

storage::sqlite::Result<void> register_rank_functions(storage::sqlite::Connection& db) {
  auto found = fts5_of(db);
  if (!found) return std::unexpected(found.error());
  fts5_api* api = *found;
  if (api->xCreateFunction(api, "orvane_bm25", nullptr, &bm25, nullptr) != SQLITE_OK ||
      api->xCreateFunction(api, "orvane_totals", nullptr, &totals, nullptr) != SQLITE_OK)
    return std::unexpected(storage::sqlite::Error{0, "could not register the ranking functions"});
  return {};
}

}  // namespace orvane::search::search_index::detail
