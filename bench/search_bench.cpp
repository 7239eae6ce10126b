// The whole search on generated libraries (Zipf vocabulary, about 14 KB a note, accents,
// attendees, restricted notes). At 10,000 notes the projection's build is measured
// beside inserting the same text into a bare FTS5 table, and 200 queries beside the raw
// MATCH statement. At 2,000, 10,000 and 50,000 notes a whole search for a rare word, a
// common word and a word in most notes runs beside `rg -i -l` over the same folder (what
// a user would reach for instead) and beside the two proven scans alone (its floor). At 50,000 notes: the listing and two reports, each search's peak memory in a
// fresh process, and the answers of the candidate projection and of the survey alone
// (no projection) beside the full projection's. First, one note that holds the word 20,000
// and 40,000 times: its search beside FTS5's own snippet() of it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/search/index.hpp"
#include "orvane/search/modes.hpp"
#include "orvane/search/reports.hpp"
#include "orvane/search/scoring.hpp"
#include "orvane/storage/sqlite.hpp"
#include "run_program.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvane::search::ProjectionChoice;
using orvane::search::SearchFilters;
using orvane::search::SearchHit;
using orvane::search::SearchMode;

constexpr const char* ripgrep = "/usr/bin/rg";
constexpr std::size_t shown = 10;  // what `pellum search` prints by default
constexpr int runs = 3;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double median(const std::vector<double>& v) { return percentile(v, 0.5); }
double minimum(const std::vector<double>& v) { return v.empty() ? 0 : std::ranges::min(v); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct TempRoot {
  fs::path path;
  TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "pellum-search-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// ---- The projection beside raw FTS5, at 10,000 notes -------------------------------------------------

// The bare table: the notes' own title and body into FTS5 with the same tokenizer,
// one transaction, default settings.
double raw_build(orvane::storage::sqlite::Connection& db, const std::vector<fs::path>& notes) {
  (void)db.exec("CREATE VIRTUAL TABLE raw_fts USING fts5(title, body, tokenize='unicode61 remove_diacritics 2', "
                "prefix='2 3 4')");
  std::vector<std::pair<std::string, std::string>> texts;
  texts.reserve(notes.size());
  for (const auto& path : notes) {
    const std::string text = read_file(path);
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

// A raw FTS5 build and query of the whole text: what a search that projects every note
// costs at least.
struct RawFloor {
  double build_s = 0, query_p50_s = 0;
};

std::optional<RawFloor> projection_beside_raw(const orvane::config::Config& config,
                                              const orvane::test_support::GeneratedLibrary& library) {
  namespace si = orvane::search::search_index;
  std::vector<fs::path> paths;
  for (const auto& n : library.notes) paths.push_back(n.path);
  auto snapshot = orvane::note::markdown::scan_active_corpus(config.output_dir,
                                                             orvane::note::markdown::ActiveCorpusBudget::standard());
  if (!snapshot) return fmt::print("scan failed\n"), std::nullopt;
  auto build = [&](unsigned shards, double& seconds) -> std::optional<si::SearchIndex> {
    si::projection_bounds().shards = shards;
    auto opened = si::SearchIndex::open(config);
    si::projection_bounds().shards = 0;
    if (!opened) return fmt::print("open failed: {}\n", opened.error().text()), std::nullopt;
    snapshot->budget = orvane::search::operation_budget(snapshot->budget);  // fresh counters
    const auto start = Clock::now();
    auto stats = si::sync_authorized_corpus(*opened, config.output_dir, SearchMode::Auto, *snapshot);
    seconds = seconds_since(start);
    if (!stats) return fmt::print("sync failed: {}\n", stats.error().text()), std::nullopt;
    return std::move(*opened);
  };
  RawFloor raw;
  double ours_build = 0, single_build = 0;
  auto index = build(0, ours_build);
  if (!index) return std::nullopt;
  const std::size_t shards = index->shard_count();
  auto raw_db = orvane::storage::sqlite::Connection::open_memory();
  if (!raw_db) return fmt::print("raw table failed: {}\n", raw_db.error().text()), std::nullopt;
  raw.build_s = raw_build(*raw_db, paths);
  fmt::print("build: sync_authorized_corpus {:.2f} s on {} shards, bare FTS5 insert {:.2f} s, ratio {:.2f} "
             "(goal: <= 1.2)\n",
             ours_build, shards, raw.build_s, ours_build / raw.build_s);
  index.reset();
  auto single = build(1, single_build);  // one table: the order every shard count must give
  if (!single) return std::nullopt;
  fmt::print("build: the same sync into one table {:.2f} s\n", single_build);

  const auto queries = make_queries(single->shard(0), library.notes.size());
  std::vector<std::vector<std::string>> single_top;
  for (const auto& q : queries) {
    std::vector<std::string> top;
    for (const auto& h : single->search(q.text, q.filters, 10).value_or(std::vector<SearchHit>{}))
      top.push_back(h.path.string());
    single_top.push_back(std::move(top));
  }
  single.reset();
  double unused = 0;
  index = build(0, unused);
  if (!index) return std::nullopt;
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
    for (const auto& h : hits.value_or(std::vector<SearchHit>{})) top.push_back(h.path.string());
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
  raw.query_p50_s = percentile(raw_ms, 0.5) / 1000;
  return raw;  // the index closes here, releasing its lease before the whole searches
}

// ---- The words searched ---------------------------------------------------------------------------

// The number of notes holding each word of the whole file, as ripgrep reads it: runs of
// letters (any non-ASCII byte counts as one), ASCII lowercased.
std::unordered_map<std::string, std::size_t> document_frequency(const orvane::test_support::GeneratedLibrary& library) {
  struct Seen {
    std::size_t docs = 0;
    std::size_t last = SIZE_MAX;
  };
  std::unordered_map<std::string, Seen> seen;
  std::string word;
  for (std::size_t n = 0; n < library.notes.size(); ++n) {
    const std::string text = read_file(library.notes[n].path);
    for (std::size_t i = 0; i <= text.size(); ++i) {
      const auto c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
      if (std::isalpha(c) || c >= 0x80) {
        word += static_cast<char>(std::tolower(c));
        continue;
      }
      if (word.empty()) continue;
      Seen& s = seen[word];
      if (s.last != n) ++s.docs, s.last = n;
      word.clear();
    }
  }
  std::unordered_map<std::string, std::size_t> out;
  for (auto& [w, s] : seen) out.emplace(w, s.docs);
  return out;
}

struct Words {
  std::string rare, common, fallback, second, prefix, accented;
  std::map<std::string, double> share;  // of the notes counted
};

bool ascii_word(std::string_view w) {
  return !w.empty() && std::ranges::all_of(w, [](char c) { return c >= 'a' && c <= 'z'; });
}

// A reference code of five letters: it is in a handful of notes and inside no other word.
std::string rare_code(const orvane::test_support::GeneratedLibrary& library) {
  for (const auto& note : library.notes) {
    const std::string text = read_file(note.path);
    const auto at = text.find("Ref: ");
    if (at == std::string::npos) continue;
    const std::string code = text.substr(at + 5, text.find('-', at) - at - 5);
    if (code.size() >= 5) return code;
  }
  return "kvxzq";
}

// The words the generator's own template writes (front matter keys and values, headings):
// a vocabulary word spelled like one is in every note for ripgrep, not for the index.
bool template_word(std::string_view w) {
  static constexpr std::string_view words[] = {
      "title",  "type", "date",        "attendees",  "people",  "recorded", "by",         "action",
      "items",  "assignee", "task",    "status",     "open",    "done",     "sensitivity", "restricted",
      "meeting", "memo", "dictation",  "ref",        "summary", "transcript", "notes",    "speaker"};
  return std::ranges::find(words, w) != std::end(words);
}

// In rank order, the word whose document frequency is closest to `target` within
// [low, high] (or the first one there, with `first_fit`); ASCII unless `accented`, so
// that ripgrep's -i and the tokenizer agree on plain words.
std::string word_near(const orvane::test_support::GeneratedLibrary& library,
                      const std::unordered_map<std::string, std::size_t>& df, double low, double high, double target,
                      std::size_t min_size, bool accented, std::size_t from_rank = 0, bool first_fit = false) {
  std::string best;
  double best_gap = 2;
  for (std::size_t r = from_rank; r < library.words_by_rank.size(); ++r) {
    const std::string& w = library.words_by_rank[r];
    if (w.size() < min_size || ascii_word(w) == accented || template_word(w)) continue;
    const auto found = df.find(w);
    if (found == df.end()) continue;
    const double share = static_cast<double>(found->second) / static_cast<double>(library.notes.size());
    if (share < low || share > high) continue;
    if (first_fit) return w;
    if (std::abs(share - target) < best_gap) best = w, best_gap = std::abs(share - target);
  }
  return best.empty() ? "x" : best;
}

// Counted once over a library whose notes begin every larger one: the generator draws
// the same notes first whatever the size.
Words choose_words(const orvane::test_support::GeneratedLibrary& library) {
  const auto df = document_frequency(library);
  Words w;
  w.rare = rare_code(library);
  w.common = word_near(library, df, 0.05, 0.15, 0.10, 4, false);
  w.second = word_near(library, df, 0.02, 0.05, 0.03, 4, false);
  w.accented = word_near(library, df, 0.01, 0.10, 0.03, 4, true);
  const std::string prefixed = word_near(library, df, 0.005, 0.02, 0.01, 6, false);
  w.prefix = prefixed.substr(0, 3);
  // Rank 20 is in nearly every note: it, or the first word after it that is in most.
  w.fallback = word_near(library, df, 0.6, 1.0, 1.0, 3, false, 20, true);
  for (const std::string* word : std::initializer_list<const std::string*>{&w.rare, &w.common, &w.second, &w.accented,
                                                                          &prefixed, &w.fallback}) {
    const auto found = df.find(*word);
    const double docs = found == df.end() ? 0 : static_cast<double>(found->second);
    w.share[*word] = docs / static_cast<double>(library.notes.size());
  }
  return w;
}

// ---- Whole searches beside ripgrep ----------------------------------------------------------------

struct Race {
  // floor: the two proven scans a search makes (a scan, then the rescan against it), alone;
  // full: two scans that each read every note, for comparison
  std::vector<double> ours, rg, floor, full;
  std::size_t hits = 0, rg_files = 0;
  std::string error;
  double ratio() const { return median(rg) > 0 ? median(ours) / median(rg) : 0; }
};

int run_rg(const std::string& word, const fs::path& folder, const char* out) {
  return orvane::bench::run_program({ripgrep, "-i", "-l", "--", word, folder.string()}, out);
}

// Ours and ripgrep taking turns, so that a busy moment falls on both.
Race race(const std::string& word, const orvane::config::Config& config, const fs::path& scratch) {
  Race r;
  const std::string listed = (scratch / "rg-files").string();
  if (run_rg(word, config.output_dir, listed.c_str()) < 0) r.error = "rg did not run";
  std::ifstream files(listed);
  for (std::string line; std::getline(files, line);) ++r.rg_files;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto hits = orvane::search::search_with_mode(word, config, {}, SearchMode::Auto, nullptr, shown);
    r.ours.push_back(seconds_since(start));
    if (!hits) r.error = hits.error().text();
    r.hits = hits ? hits->size() : 0;
    start = Clock::now();
    const int status = run_rg(word, config.output_dir, "/dev/null");
    r.rg.push_back(seconds_since(start));
    if (status < 0 || status > 1) r.error = fmt::format("rg exited with {}", status);
    namespace md = orvane::note::markdown;
    start = Clock::now();
    if (auto first = md::scan_active_corpus(config.output_dir, md::ActiveCorpusBudget::standard()); !first)
      r.error = "the bare scan failed";
    else if (auto same = md::active_corpus_unchanged(config.output_dir, md::ActiveCorpusBudget::standard(), *first);
             !same || !*same)
      r.error = "the bare rescan failed or differed";
    r.floor.push_back(seconds_since(start));
    start = Clock::now();
    for (int scan = 0; scan < 2; ++scan)
      if (!md::scan_active_corpus(config.output_dir, md::ActiveCorpusBudget::standard()))
        r.error = "the bare scan failed";
    r.full.push_back(seconds_since(start));
  }
  return r;
}

void print_race(std::size_t notes, std::string_view kind, const std::string& word, const Race& r) {
  if (!r.error.empty()) fmt::print("{} notes, {}: error: {}\n", notes, kind, r.error);
  fmt::print(
      "{:>6} notes  {:<8} '{}': ours median {:.3f} s (min {:.3f}), rg median {:.3f} s (min {:.3f}), ratio "
      "{:.1f}; scan and rescan {:.3f} s (two full scans {:.3f} s); {} hits shown, rg lists {} files\n",
      notes, kind, word, median(r.ours), minimum(r.ours), median(r.rg), minimum(r.rg), r.ratio(), median(r.floor),
      median(r.full), r.hits, r.rg_files);
  std::fflush(stdout);
}

// Median of three runs of one operation that reports its count of `what`, or an error.
void median_of_runs(std::string_view name, std::string_view what,
                    const std::function<std::expected<std::size_t, std::string>()>& op) {
  std::vector<double> secs;
  std::string outcome;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto counted = op();
    secs.push_back(seconds_since(start));
    outcome = counted ? fmt::format("{} {}", *counted, what) : "error: " + counted.error();
  }
  fmt::print(" 50000 notes  {}: median {:.3f} s (min {:.3f}), {}\n", name, median(secs), minimum(secs), outcome);
  std::fflush(stdout);
}

// ---- Peak memory, one fresh process a search ------------------------------------------------------

// A forked child starts with the parent's pages counted as its own, so the search runs
// in a re-executed bench whose VmHWM is the search's alone.
long vm_hwm_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

int peak_child(const char* meetings, const char* word) {
  orvane::config::Config config;
  config.output_dir = meetings;
  const auto start = Clock::now();
  auto hits = orvane::search::search_with_mode(word, config, {}, SearchMode::Auto, nullptr, shown);
  const double secs = seconds_since(start);
  if (!hits) return fmt::print("error: {}\n", hits.error().text()), 1;
  fmt::print("{:.3f} s, {} hits shown, peak RSS {} MiB\n", secs, hits->size(), vm_hwm_kib() / 1024);
  return 0;
}

std::string peak_in_child(const fs::path& meetings, const std::string& word) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "error: no pipe";
  std::vector<std::string> argv = {"/proc/self/exe", "--peak-child", meetings.string(), word};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(fds[1], STDOUT_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(got));
  ::close(fds[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  if (child < 0 || !WIFEXITED(status) || (WEXITSTATUS(status) != 0 && out.empty()))
    out = fmt::format("error: the child ended with status {}\n", status);
  return out;
}

// ---- The candidate projection beside the full one -------------------------------------------------

std::optional<std::string> field_difference(const SearchHit& a, const SearchHit& b) {
  const auto evidence = [](const SearchHit& h) {
    return h.evidence ? orvane::json::dump(orvane::json::write(*h.evidence)) : std::string("none");
  };
  const std::pair<std::string_view, std::pair<std::string, std::string>> fields[] = {
      {"path", {a.path.string(), b.path.string()}},
      {"title", {a.title, b.title}},
      {"date", {a.date, b.date}},
      {"content_type", {a.content_type, b.content_type}},
      {"snippet", {a.snippet, b.snippet}},
      {"matched_via_alias", {a.matched_via_alias.value_or("none"), b.matched_via_alias.value_or("none")}},
      {"evidence", {evidence(a), evidence(b)}}};
  for (const auto& [name, values] : fields)
    if (values.first != values.second)
      return fmt::format("{}: full '{}', candidates '{}'", name, values.first, values.second);
  return std::nullopt;
}

std::optional<std::string> answer_difference(const std::vector<SearchHit>& full, const std::vector<SearchHit>& cand) {
  for (std::size_t i = 0; i < std::min(full.size(), cand.size()); ++i)
    if (auto d = field_difference(full[i], cand[i])) return fmt::format("hit {}, {}", i + 1, *d);
  if (full.size() != cand.size()) return fmt::format("full has {} hits, candidates {}", full.size(), cand.size());
  return std::nullopt;
}

struct EqualityCase {
  std::string name, query;
  SearchFilters filters;
};

std::vector<EqualityCase> equality_cases(const Words& w) {
  SearchFilters memo, since, zoe, restricted;
  memo.content_type = "memo";
  since.since = "2025-06";
  zoe.attendee = "zoë";
  restricted.include_restricted = true;
  return {{"rare", w.rare, {}},
          {"common", w.common, {}},
          {"two words", w.common + " " + w.second, {}},
          {"prefix", w.second + " " + w.prefix, {}},
          {"diacritics", w.accented, {}},
          {"cjk", "会议", {}},
          {"memo", w.common, memo},
          {"since", w.common, since},
          {"attendee", w.common, zoe},
          {"restricted", w.common, restricted}};
}

void equality(const orvane::config::Config& config, const Words& words) {
  auto search = [&](const EqualityCase& c, ProjectionChoice choice, double& secs) {
    orvane::search::projection_choice() = choice;
    const auto start = Clock::now();
    auto hits = orvane::search::search_with_mode(c.query, config, c.filters, SearchMode::Auto);
    secs = seconds_since(start);
    orvane::search::projection_choice() = ProjectionChoice::Auto;
    return hits;
  };
  const auto cases = equality_cases(words);
  std::size_t identical = 0;
  std::string first;
  for (const auto& c : cases) {
    double full_s = 0, cand_s = 0, auto_s = 0;
    const auto full = search(c, ProjectionChoice::Full, full_s);
    const auto cand = search(c, ProjectionChoice::Candidates, cand_s);
    const auto surveyed = search(c, ProjectionChoice::Auto, auto_s);  // no projection where the survey knows
    std::optional<std::string> diff;
    if (!full || !cand || !surveyed)
      diff = fmt::format("error: full {}, candidates {}, auto {}", full ? "ok" : full.error().text(),
                         cand ? "ok" : cand.error().text(), surveyed ? "ok" : surveyed.error().text());
    else if ((diff = answer_difference(*full, *cand)))
      *diff = "candidates: " + *diff;
    else if ((diff = answer_difference(*full, *surveyed)))
      *diff = "auto: " + *diff;
    identical += diff ? 0 : 1;
    if (diff && first.empty()) first = fmt::format("{} '{}': {}", c.name, c.query, *diff);
    fmt::print(" 50000 notes  equality {:<15} '{}': {} hits, full {:.2f} s, candidates {:.2f} s, auto {:.2f} s, {}\n",
               c.name, c.query, full ? full->size() : 0, full_s, cand_s, auto_s, diff ? "DIFFERENT" : "identical");
    std::fflush(stdout);
  }
  fmt::print("equality at 50k: {}/{} queries identical\n", identical, cases.size());
  if (!first.empty()) fmt::print("first difference: {}\n", first);
}

// ---- One library size -------------------------------------------------------------------------------

struct Headline {
  double secs = 0, ratio = 0, floor_secs = 0, floor_ratio = 0;
};

// SEARCH_BENCH_LIBRARY=<dir>: each size's library is generated once below <dir> and
// reused by later runs (the generator is deterministic; a manifest keeps the notes'
// order, which the choice of words depends on).
orvane::test_support::GeneratedLibrary generate_or_reuse(const fs::path& meetings,
                                                         const orvane::test_support::LibraryShape& shape) {
  namespace gen = orvane::test_support;
  const fs::path manifest = meetings.parent_path() / "manifest";
  if (std::getenv("SEARCH_BENCH_LIBRARY") == nullptr || !fs::exists(manifest)) {
    auto library = gen::generate_library(meetings, shape);
    if (std::getenv("SEARCH_BENCH_LIBRARY") != nullptr) {
      std::ofstream out(manifest.string() + ".part");
      for (const auto& n : library.notes) out << n.path.string() << '\n';
      out.close();
      fs::rename(manifest.string() + ".part", manifest);
    }
    return library;
  }
  gen::GeneratedLibrary library;
  gen::library_detail::Draw draw(shape.seed);
  library.words_by_rank = gen::library_detail::make_vocabulary(std::max<std::size_t>(shape.vocabulary, 100), draw);
  std::ifstream in(manifest);
  for (std::string line; std::getline(in, line);) {
    library.notes.push_back({line, "", "", false});
    library.bytes += fs::file_size(line);
  }
  return library;
}

Headline one_size(std::size_t notes, Words& words, std::optional<RawFloor>& raw_floor) {
  TempRoot root;
  orvane::config::Config config;
  const char* kept = std::getenv("SEARCH_BENCH_LIBRARY");
  config.output_dir = (kept != nullptr ? fs::path(kept) / std::to_string(notes) : root.path) / "meetings";
  orvane::test_support::LibraryShape shape;
  shape.notes = notes;
  shape.audio_sidecars = notes >= 50'000;
  const auto gen_start = Clock::now();
  const auto library = generate_or_reuse(config.output_dir, shape);
  fmt::print("{:>6} notes  generated in {:.1f} s, {:.0f} MB of text\n", library.notes.size(), seconds_since(gen_start),
             library.bytes / 1e6);
  if (words.common.empty()) {
    words = choose_words(library);
    fmt::print("words (document frequency over these {} notes):", notes);
    for (const auto& [w, share] : words.share) fmt::print(" '{}' {:.2f}%", w, share * 100);
    fmt::print("\n");
  }
  std::fflush(stdout);
  if (notes == 10'000) raw_floor = projection_beside_raw(config, library);

  if (std::getenv("SEARCH_BENCH_PHASES") != nullptr) spdlog::set_level(spdlog::level::debug);
  const Race rare = race(words.rare, config, root.path);
  print_race(notes, "rare", words.rare, rare);
  const Race common = race(words.common, config, root.path);
  print_race(notes, "common", words.common, common);
  // SEARCH_BENCH_RACES_ONLY: the whole searches beside rg and nothing else (no fallback,
  // no listing or reports, no peaks, no equality), for a quick look.
  const bool races_only = std::getenv("SEARCH_BENCH_RACES_ONLY") != nullptr;
  if (!races_only) {
    const Race fallback = race(words.fallback, config, root.path);
    print_race(notes, "fallback", words.fallback, fallback);
  }
  spdlog::set_level(spdlog::level::info);

  if (notes == 10'000 && raw_floor) {
    const double raw_total = raw_floor->build_s + raw_floor->query_p50_s;
    fmt::print("search at 10k notes: {:.2f} s, ratio {:.2f} to a raw FTS5 build + query of the same text (goal: "
               "ratio \u2264 1.2; \u2264 3 s)\n",
               median(common.ours), median(common.ours) / raw_total);
  }
  const Race& slower = median(rare.ours) >= median(common.ours) ? rare : common;
  const Headline headline{median(slower.ours), slower.ratio(), median(slower.floor),
                          median(slower.rg) > 0 ? median(slower.floor) / median(slower.rg) : 0};
  if (notes < 50'000 || races_only) return headline;

  median_of_runs("listing", "notes shown", [&]() -> std::expected<std::size_t, std::string> {
    auto hits = orvane::search::search_with_mode("", config, {}, SearchMode::Auto, nullptr, shown);
    if (!hits) return std::unexpected(hits.error().text());
    return hits->size();
  });
  median_of_runs("open actions", "items", [&]() -> std::expected<std::size_t, std::string> {
    auto items = orvane::search::find_open_actions(config, std::nullopt, false);
    if (!items) return std::unexpected(items.error().text());
    return items->size();
  });
  const std::string research = fmt::format("research '{}'", words.common);
  median_of_runs(research, "recent meetings", [&]() -> std::expected<std::size_t, std::string> {
    auto context = orvane::search::cross_meeting_research(words.common, config, {}, {});
    if (!context) return std::unexpected(context.error().text());
    return context->recent_meetings.size();
  });
  const std::pair<std::string_view, std::string> peaks[] = {
      {"rare", words.rare}, {"common", words.common}, {"fallback", words.fallback}};
  for (const auto& [kind, word] : peaks)
    fmt::print(" 50000 notes  peak {:<8} '{}' alone in a fresh process: {}", kind, word,
               peak_in_child(config.output_dir, word));
  std::fflush(stdout);
  equality(config, words);
  return headline;
}

// ---- One long note -----------------------------------------------------------------

// A note whose every transcript line holds the word.
std::string long_note(std::size_t hits) {
  std::string text = "---\ntitle: Long call\ntype: meeting\ndate: 2026-03-16T09:00:00+00:00\n---\n\n## Transcript\n\n";
  for (std::size_t i = 0; i < hits; ++i)
    text += fmt::format("[{:02}:{:02}:{:02}] SPEAKER_{}: we went over the budget line {} again.\n", i / 3600 % 24,
                        i / 60 % 60, i % 60, i % 3, i);
  return text;
}

// The search of a word that one note holds `hits` times: ours (the whole search, its
// snippet included) beside the same note's snippet cut by FTS5's own snippet(), whose
// cost grows with the square of the note's hits.
std::pair<double, double> long_note_search(const fs::path& root, std::size_t hits) {
  const fs::path meetings = root / fmt::format("long-{}", hits);
  fs::create_directories(meetings);
  const std::string text = long_note(hits);
  std::ofstream(meetings / "2026-03-16-long-call.md", std::ios::binary) << text;
  orvane::config::Config config;
  config.output_dir = meetings;
  std::vector<double> ours;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto found = orvane::search::search_with_mode("budget", config, {}, SearchMode::Auto, nullptr, shown);
    ours.push_back(seconds_since(start));
    if (!found || found->size() != 1 || found->front().snippet.empty()) fmt::print("long note: no hit with a snippet\n");
  }
  auto db = orvane::storage::sqlite::Connection::open_memory();
  double raw = 0;
  if (db && db->exec("CREATE VIRTUAL TABLE t USING fts5(title, body, tokenize='porter unicode61 remove_diacritics 2');")) {
    auto insert = db->prepare("INSERT INTO t(title, body) VALUES ('Long call', ?1)");
    if (insert && insert->bind(1, std::string_view(text)) && insert->run()) {
      auto cut = db->prepare("SELECT snippet(t, 1, char(2), char(3), '...', 24) FROM t WHERE t MATCH 'budget'");
      const auto start = Clock::now();
      if (cut) (void)cut->step();
      raw = seconds_since(start);
    }
  }
  return {median(ours), raw};
}

// 20,000 hits, and twice as many to show the cost grows with the note and not faster.
void long_note_rows(const fs::path& root) {
  const auto [twenty, raw_twenty] = long_note_search(root, 20'000);
  const auto [forty, raw_forty] = long_note_search(root, 40'000);
  fmt::print("one note, 20000 hits: search {:.3f} s (FTS5's own snippet() alone {:.2f} s); 40000 hits: {:.3f} s "
             "(snippet() {:.2f} s), {:.1f}\u00d7 for twice the hits (goal: \u2264 0.5 s, \u2264 2.5\u00d7)\n",
             twenty, raw_twenty, forty, raw_forty, twenty > 0 ? forty / twenty : 0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--peak-child") return peak_child(argv[2], argv[3]);
  TempRoot home;
  ::setenv("ORVANE_HOME", (home.path / "home").c_str(), 1);
  ::setenv("PELLUM_ISOLATED_STATE", "1", 1);
  fs::create_directories(home.path / "home");

  // `--long-note` measures the one long note alone.
  if (argc == 2 && std::string_view(argv[1]) == "--long-note") {
    long_note_rows(home.path);
    return 0;
  }
  long_note_rows(home.path);
  // `--sizes 50000` (comma-separated) measures only those library sizes.
  std::vector<std::size_t> sizes = {2'000, 10'000, 50'000};
  if (argc == 3 && std::string_view(argv[1]) == "--sizes") {
    sizes.clear();
    for (std::string_view rest = argv[2]; !rest.empty();) {
      const auto comma = rest.find(',');
      sizes.push_back(static_cast<std::size_t>(std::stoul(std::string(rest.substr(0, comma)))));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  Words words;
  std::optional<RawFloor> raw_floor;
  Headline headline;
  for (const std::size_t notes : sizes) headline = one_size(notes, words, raw_floor);
  // Nothing is kept between searches, so each proves its answer against the bytes on
  // disk with a scan before and one after: those two scans alone are its floor.
  fmt::print("search at 50k notes: {:.2f} s, {:.1f}\u00d7 rg over the same files; floor: its two proven scans {:.2f} s, "
             "{:.1f}\u00d7 rg (goal: \u2264 1 s and \u2264 3\u00d7 rg)\n",
             headline.secs, headline.ratio, headline.floor_secs, headline.floor_ratio);
  return 0;
}
