// The whole search at 10,000 generated notes (Zipf vocabulary, about 14 KB a note,
// accents, attendees, restricted notes): every search builds its private projection
// from the authorized snapshot, so the build is measured beside inserting the same
// text into a bare FTS5 table, queries beside the raw MATCH statement on the same
// connection, and the whole operation (search and listing) once. With --50k, a
// library of 50,000 notes is searched and listed in a child process (time, peak RSS).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/search/index.hpp"
#include "orvane/search/modes.hpp"
#include "orvane/search/scoring.hpp"
#include "orvane/storage/sqlite.hpp"
#include "support/library_generator.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvane::search::SearchFilters;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

long peak_rss_mib(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return usage.ru_maxrss / 1024;
}

struct TempRoot {
  fs::path path;
  TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "pellum-search-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The bare table: the notes' own title and body into FTS5 with the same tokenizer,
// one transaction, default settings.
double raw_build(orvane::storage::sqlite::Connection& db, const std::vector<fs::path>& notes) {
  (void)db.exec("CREATE VIRTUAL TABLE raw_fts USING fts5(title, body, tokenize='unicode61 remove_diacritics 2', "
                "prefix='2 3 4')");
  std::vector<std::pair<std::string, std::string>> texts;
  texts.reserve(notes.size());
  for (const auto& path : notes) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto split = orvane::note::markdown::split_frontmatter(text);
    const auto title_at = text.find("title: \"");
    std::string title = title_at == std::string::npos ? "" : text.substr(title_at + 8, text.find('"', title_at + 8) - title_at - 8);
    texts.emplace_back(std::move(title), std::string(split.body));
  }
  const auto start = Clock::now();
  (void)db.exec("BEGIN");
  auto insert = db.prepare("INSERT INTO raw_fts (title, body) VALUES (?, ?)");
  for (const auto& [title, body] : texts) {
    insert->reset();
    (void)insert->bind(1, std::string_view(title));
    (void)insert->bind(2, std::string_view(body));
    (void)insert->run();
  }
  (void)db.exec("COMMIT");
  return seconds_since(start);
}

struct Query {
  std::string text;
  SearchFilters filters;
  std::string kind;
};

// 200 queries by document frequency, half of them with one filter.
std::vector<Query> make_queries(orvane::storage::sqlite::Connection& db, std::size_t notes) {
  (void)db.exec("CREATE VIRTUAL TABLE temp.vocab USING fts5vocab(main, meetings_fts, row)");
  std::vector<std::pair<std::string, std::int64_t>> terms;
  auto rows = db.prepare("SELECT term, doc FROM temp.vocab");
  while (rows->step().value_or(false)) terms.emplace_back(rows->column_text(0), rows->column_int64(1));
  std::mt19937_64 draw(7);
  auto pick = [&](double low, double high) {
    std::vector<std::string> out;
    for (const auto& [term, doc] : terms) {
      const double share = static_cast<double>(doc) / static_cast<double>(notes);
      if (share >= low && share <= high && term.size() >= 3) out.push_back(term);
    }
    std::ranges::shuffle(out, draw);
    return out;
  };
  const auto rare = pick(0.0001, 0.001), one = pick(0.005, 0.02), ten = pick(0.05, 0.2), all = pick(0.001, 0.5);
  std::vector<Query> queries;
  auto take = [&](const std::vector<std::string>& from, std::size_t i) { return from.empty() ? "x" : from[i % from.size()]; };
  for (std::size_t i = 0; i < 40; ++i) {
    queries.push_back({take(rare, i), {}, "rare"});
    queries.push_back({take(one, i), {}, "1%"});
    queries.push_back({take(ten, i), {}, "10%"});
    queries.push_back({take(all, 2 * i) + " " + take(all, 2 * i + 1) + (i % 2 ? " " + take(all, 3 * i) : ""), {},
                       "phrase"});
    std::string typed = take(all, 5 * i + 1);
    typed = typed.substr(0, std::min<std::size_t>(typed.size(), 3 + i % 3));
    queries.push_back({take(ten, i + 7) + " " + typed, {}, "typed"});
  }
  for (std::size_t i = 0; i < queries.size(); i += 2) {
    switch (i / 2 % 3) {
      case 0: queries[i].filters.content_type = "memo"; break;
      case 1: queries[i].filters.since = "2025-06"; break;
      default: queries[i].filters.attendee = "zoë"; break;
    }
  }
  return queries;
}

// The raw statement on the bare table: MATCH, FTS5's rank, snippets, the limit.
double raw_query(orvane::storage::sqlite::Connection& db, const Query& q) {
  const auto start = Clock::now();
  auto s = db.prepare(
      "SELECT rowid, snippet(raw_fts, 1, char(2), char(3), '\xE2\x80\xA6', 24) FROM raw_fts WHERE raw_fts MATCH ? "
      "ORDER BY rank LIMIT ?");
  if (!s) return fmt::print("raw query failed: {}\n", s.error().text()), 0;
  (void)s->bind(1, std::string_view(orvane::search::sanitize::sanitize_fts_query(q.text)));
  (void)s->bind(2, std::int64_t{10});
  while (s->step().value_or(false)) {
  }
  return seconds_since(start) * 1000;
}

struct Whole {
  double rare_s = 0, common_s = 0, list_s = 0;
  std::size_t rare_hits = 0, common_hits = 0, listed = 0;
  std::string error;
};

Whole whole_operation(const orvane::config::Config& config, const std::string& rare, const std::string& common) {
  Whole w;
  auto run = [&](const std::string& q, double& secs, std::size_t& count) {
    const auto start = Clock::now();
    auto hits = orvane::search::search_with_mode(q, config, {}, orvane::search::SearchMode::Auto);
    secs = seconds_since(start);
    if (!hits) w.error = hits.error().text();
    count = hits ? hits->size() : 0;
  };
  run(rare, w.rare_s, w.rare_hits);
  run(common, w.common_s, w.common_hits);
  run("", w.list_s, w.listed);
  return w;
}

void fifty_thousand(const fs::path& home) {
  TempRoot root;
  orvane::testing::LibraryShape shape;
  shape.notes = 50'000;
  shape.audio_sidecars = true;
  const auto library = orvane::testing::generate_library(root.path / "meetings", shape);
  fmt::print("50k: generated {} notes, {:.0f} MB of text\n", library.notes.size(), library.bytes / 1e6);
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    orvane::config::Config config;
    config.output_dir = root.path / "meetings";
    // A reference code a few notes share, and one of the most frequent words.
    std::ifstream first(library.notes.front().path);
    std::string text((std::istreambuf_iterator<char>(first)), {});
    const auto ref = text.find("Ref: ");
    const std::string rare = ref == std::string::npos ? "x" : text.substr(ref + 5, text.find('-', ref) - ref - 5);
    const Whole w = whole_operation(config, rare, library.words_by_rank[20]);
    if (!w.error.empty()) fmt::print("50k: error: {}\n", w.error);
    fmt::print("50k: search (rare) {:.1f} s, {} hits; search (common) {:.1f} s, {} hits; list {:.1f} s, {} notes\n",
               w.rare_s, w.rare_hits, w.common_s, w.common_hits, w.list_s, w.listed);
    std::fflush(stdout);
    ::_exit(w.error.empty() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  fmt::print("50k: peak RSS {} MiB (deadline 120 s, no ceiling error: {})\n", peak_rss_mib(RUSAGE_CHILDREN),
             WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "yes" : "no");
  (void)home;
}

}  // namespace

int main(int argc, char** argv) {
  const bool with_50k = argc > 1 && std::string_view(argv[1]) == "--50k";
  TempRoot root;
  ::setenv("ORVANE_HOME", (root.path / "home").c_str(), 1);
  ::setenv("PELLUM_ISOLATED_STATE", "1", 1);
  fs::create_directories(root.path / "home");
  orvane::config::Config config;
  config.output_dir = root.path / "meetings";

  orvane::testing::LibraryShape shape;
  shape.notes = 10'000;
  const auto gen_start = Clock::now();
  const auto library = orvane::testing::generate_library(config.output_dir, shape);
  fmt::print("library: {} notes, {:.0f} MB of text, generated in {:.1f} s\n", library.notes.size(),
             library.bytes / 1e6, seconds_since(gen_start));

  // Build: the sync from an authorized snapshot beside a bare FTS5 table.
  std::vector<fs::path> paths;
  for (const auto& n : library.notes) paths.push_back(n.path);
  auto snapshot = orvane::note::markdown::scan_active_corpus(config.output_dir, orvane::note::markdown::ActiveCorpusBudget::standard());
  if (!snapshot) return fmt::print("scan failed\n"), 1;
  snapshot->budget = orvane::search::operation_budget(snapshot->budget);
  auto build = [&](unsigned shards, double& seconds) -> std::optional<orvane::search::search_index::SearchIndex> {
    orvane::search::search_index::projection_bounds().shards = shards;
    auto opened = orvane::search::search_index::SearchIndex::open(config);
    orvane::search::search_index::projection_bounds().shards = 0;
    if (!opened) return fmt::print("open failed: {}\n", opened.error().text()), std::nullopt;
    snapshot->budget = orvane::search::operation_budget(snapshot->budget);  // fresh counters
    const auto start = Clock::now();
    auto stats = orvane::search::search_index::sync_authorized_corpus(*opened, config.output_dir,
                                                              orvane::search::SearchMode::Auto, *snapshot);
    seconds = seconds_since(start);
    if (!stats) return fmt::print("sync failed: {}\n", stats.error().text()), std::nullopt;
    return std::move(*opened);
  };
  double ours_build = 0, single_build = 0;
  auto index = build(0, ours_build);
  if (!index) return 1;
  const std::size_t shards = index->shard_count();
  auto raw_db = orvane::storage::sqlite::Connection::open_memory();
  const double bare_build = raw_build(*raw_db, paths);
  fmt::print("build: sync_authorized_corpus {:.2f} s on {} shards, bare FTS5 insert {:.2f} s, ratio {:.2f} "
             "(goal: <= 1.2)\n",
             ours_build, shards, bare_build, ours_build / bare_build);
  index.reset();
  auto single = build(1, single_build);  // one table: the order every shard count must give
  if (!single) return 1;
  fmt::print("build: the same sync into one table {:.2f} s\n", single_build);

  // Query: 200 queries, ours beside the raw statement on a bare table.
  const auto queries = make_queries(single->shard(0), library.notes.size());
  std::vector<std::vector<std::string>> single_top;
  for (const auto& q : queries) {
    std::vector<std::string> top;
    for (const auto& h : single->search(q.text, q.filters, 10).value_or(std::vector<orvane::search::SearchHit>{}))
      top.push_back(h.path.string());
    single_top.push_back(std::move(top));
  }
  single.reset();
  double unused = 0;
  index = build(0, unused);
  if (!index) return 1;
  std::vector<double> ours_ms, raw_ms;
  std::map<std::string, std::vector<double>> by_kind;
  std::size_t same_top = 0;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const Query& q = queries[i];
    const auto start = Clock::now();
    auto hits = index->search(q.text, q.filters, 10);
    const double ms = seconds_since(start) * 1000;
    if (!hits) fmt::print("query failed: {}\n", hits.error().text());
    std::vector<std::string> top;
    for (const auto& h : hits.value_or(std::vector<orvane::search::SearchHit>{})) top.push_back(h.path.string());
    same_top += top == single_top[i] ? 1 : 0;
    ours_ms.push_back(ms);
    by_kind[q.kind].push_back(ms);
    raw_ms.push_back(raw_query(*raw_db, q));
  }
  for (const auto& [kind, ms] : by_kind)
    fmt::print("query {:<7} p50 {:6.2f} ms  p95 {:6.2f} ms\n", kind, percentile(ms, 0.5), percentile(ms, 0.95));
  const double p95 = percentile(ours_ms, 0.95), raw_p95 = percentile(raw_ms, 0.95);
  fmt::print("query: {} queries, p95 {:.2f} ms (raw {:.2f} ms), ratio {:.2f} (goal: p95 < 20 ms, ratio <= 2); "
             "same top 10 as one table: {}/{}\n",
             queries.size(), p95, raw_p95, p95 / raw_p95, same_top, queries.size());
  const double raw_query_p50 = percentile(raw_ms, 0.5) / 1000;
  index.reset();  // releases the lease for the whole operations

  const std::string rare = queries[0].text, common = queries[2].text;
  if (std::getenv("SEARCH_BENCH_PHASES") != nullptr) spdlog::set_level(spdlog::level::debug);
  const Whole w = whole_operation(config, rare, common);
  spdlog::set_level(spdlog::level::info);
  if (!w.error.empty()) fmt::print("whole: error: {}\n", w.error);
  fmt::print("whole: search_with_mode rare '{}' {:.2f} s ({} hits), common '{}' {:.2f} s ({} hits), list {:.2f} s "
             "({} notes); peak RSS {} MiB\n",
             rare, w.rare_s, w.rare_hits, common, w.common_s, w.common_hits, w.list_s, w.listed,
             peak_rss_mib(RUSAGE_SELF));
  if (with_50k) fifty_thousand(root.path / "home");
  const double raw_total = bare_build + raw_query_p50;
  fmt::print("search at 10k notes: {:.2f} s, ratio {:.2f} to a raw FTS5 build + query of the same text (goal: ratio "
             "\u2264 1.2; \u2264 3 s)\n",
             w.common_s, w.common_s / raw_total);
  return 0;
}
